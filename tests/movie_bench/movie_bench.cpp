// The live renderer with the real configuration movie in headless Chromium.
//
//   BM_MovieFillReadBack/n  the node's calls for n pairs on a freshly shown
//       movie (the showing itself not counted): the fill
//       (InstanceName, NumEntries, four variables a pair, PopulateVars) and
//       the read-back (PrepareVars, its notice, the same variables read),
//       against one SetVariable + GetVariable of a text as long as all of
//       those names and values together, over the same channel: ratio; and
//       the parts: sends_ms (until the last set is sent: the node does not
//       wait for sets), fill_ms (until PopulateVars returns, which waits
//       for the sets before it), prepare_ms (PrepareVars until its notice),
//       reads_ms.
//   BM_ConfigureInteractive/pairs/windowed  `tolv configure` of a node file
//       of 3 or 1,000 pairs, headless or in a window, from its start to an
//       interactive movie, against the same browser started by the same
//       driver on a blank page: ratio (both whole processes, from their
//       start to the line that reports them ready). The blank page's
//       browser starts as it always did (the automation library's launch,
//       a fresh profile); ratio_direct is against a blank page whose
//       browser starts as the movie's does (before the library loads, the
//       kept profile): blank_direct_ms. Timed as a user meets it
//       who has configured before: the player's cache folder (a fresh one
//       of the benchmark's) holds what one earlier session of a few seconds
//       left there; that first session's own time is first_run_ms. The
//       windowed cases need $DISPLAY: xvfb-run -a bin/movie_bench.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "host/json_dictionary.h"
#include "host/live_flash_renderer.h"
#include "platform/child_process.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using TolvHost::LiveFlashRenderer;
using TolvWorkFlow::String;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Counts the movie's notices.
class NoticeLatch : public TolvWorkFlow::IFlashEventListener {
public:
    void OnFlashEvent(std::int32_t, const String& command, const String& argument) override {
        if (!(command == "Notice") || !(argument == "PrepareVars")) return;
        std::lock_guard<std::mutex> hold(mutex_);
        ++notices_;
        changed_.notify_all();
    }
    bool WaitBeyond(int seen) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return notices_ > seen; });
    }
    int Notices() {
        std::lock_guard<std::mutex> hold(mutex_);
        return notices_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int notices_ = 0;
};

LiveFlashRenderer::Options PlayerOptions() {
    LiveFlashRenderer::Options options;
    options.driverPath = std::string(TOLV_BENCH_FLASH_PLAYER_DIR) + "/driver.mjs";
    options.bridgePath = TOLV_BENCH_FLASH_BRIDGE;
    options.headless = 1;
    options.quiet = true;
    return options;
}

// A renderer showing the configuration movie, in the node's order of calls.
std::unique_ptr<LiveFlashRenderer, void (*)(LiveFlashRenderer*)> ShownMovie(NoticeLatch* listener) {
    std::unique_ptr<LiveFlashRenderer, void (*)(LiveFlashRenderer*)> renderer(
        new LiveFlashRenderer(PlayerOptions()), [](LiveFlashRenderer* r) { r->Release(); });
    renderer->Reset();
    renderer->LoadMovie(String(TOLV_BENCH_CONFIG_SWF));
    renderer->Play();
    renderer->SetEventListener(listener);
    if (!renderer->Show()) renderer.reset();
    return renderer;
}

std::string Name(const char* base, int i) { return base + std::to_string(i); }
std::string NameText(int i) { return "screen.variable" + std::to_string(i); }
std::string ValueText(int i) { return "a value of moderate length, number " + std::to_string(i); }

void BM_MovieFillReadBack(benchmark::State& state) {
    NoticeLatch listener;
    auto renderer = ShownMovie(&listener);
    if (!renderer) {
        state.SkipWithError("the movie does not come up");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    std::size_t bytes = 0;
    double ours = 0, bulk = 0, sends = 0, fill = 0, prepare = 0, reads = 0;
    String out;
    for (auto _ : state) {
        // A fresh movie each time, as each Configure of the node has: its
        // list starts from the movie's own state, not the last fill's.
        if (!renderer->Show()) {
            state.SkipWithError("the movie does not come up again");
            break;
        }
        bytes = 0;
        const auto start = Clock::now();
        auto set = [&](const std::string& name, const std::string& value) {
            bytes += name.size() + value.size();
            renderer->SetVariable(String(name.c_str()), String(value.c_str()));
        };
        set("InstanceName", "Benchmark");
        set("NumEntries", std::to_string(n));
        for (int i = 0; i < n; ++i) {
            set(Name("CurrentVars", i), NameText(i));
            set(Name("CurrentVarsFlags", i), "0");
            set(Name("CurrentValues", i), ValueText(i));
            set(Name("CurrentValuesFlags", i), "0");
        }
        const auto sent = Clock::now();
        renderer->CallExternalEntry(String("PopulateVars"));
        const auto populated = Clock::now();
        const int seen = listener.Notices();
        renderer->CallExternalEntry(String("PrepareVars"));
        if (!listener.WaitBeyond(seen)) {
            state.SkipWithError("no notice from the movie");
            break;
        }
        const auto prepared = Clock::now();
        renderer->GetVariable(String("InstanceName"), out);
        renderer->GetVariable(String("NumEntries"), out);
        bool same = std::atoi(out.text) == n;
        for (int i = 0; i < n; ++i) {
            renderer->GetVariable(String(Name("CurrentVars", i).c_str()), out);
            same = same && NameText(i) == out.text;
            renderer->GetVariable(String(Name("CurrentVarsFlags", i).c_str()), out);
            renderer->GetVariable(String(Name("CurrentValues", i).c_str()), out);
            same = same && ValueText(i) == out.text;
            renderer->GetVariable(String(Name("CurrentValuesFlags", i).c_str()), out);
        }
        ours += Seconds(start);
        sends += std::chrono::duration<double>(sent - start).count();
        fill += std::chrono::duration<double>(populated - start).count();
        prepare += std::chrono::duration<double>(prepared - populated).count();
        reads += Seconds(prepared);
        if (!same) {
            state.SkipWithError("the read-back differs from the fill");
            break;
        }

        const std::string text(bytes, 'x');
        const auto bulkStart = Clock::now();
        renderer->SetVariable(String("BulkTransfer"), String(text.c_str()));
        renderer->GetVariable(String("BulkTransfer"), out);
        bulk += Seconds(bulkStart);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / bulk;
    state.counters["ms"] = 1000 * ours / iterations;
    state.counters["bulk_ms"] = 1000 * bulk / iterations;
    // Where the time goes: sending the sets, the fill (the sets and the
    // movie's PopulateVars), PrepareVars with its notice, the reads.
    state.counters["sends_ms"] = 1000 * sends / iterations;
    state.counters["fill_ms"] = 1000 * fill / iterations;
    state.counters["prepare_ms"] = 1000 * prepare / iterations;
    state.counters["reads_ms"] = 1000 * reads / iterations;
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MovieFillReadBack)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

fs::path Folder() {
    fs::path path = fs::path(TolvPlatform::Files::TempDirectory()) / "tolv-movie-bench";
    fs::create_directories(path);
    return path;
}

std::string NodeFile(int n) {
    const std::string file = (Folder() / ("node-" + std::to_string(n) + ".json")).string();
    TolvWorkFlow::StringArray names(n, 30), values(n, 30);
    TolvWorkFlow::IntArray nameFlags(n, 30), valueFlags(n, 30);
    for (int i = 0; i < n; ++i) {
        names.Append(String(NameText(i).c_str()));
        values.Append(String(ValueText(i).c_str()));
        nameFlags.Append(0);
        valueFlags.Append(0);
    }
    TolvHost::JsonDictionary d(nullptr, TolvHost::Ownership::kMade);
    d.SetString(String("/WorkNodes/Brimvale/InstanceName"), String("Benchmark"));
    d.SetStringList(String("/WorkNodes/Brimvale/FlashVariable"), names);
    d.SetIntList(String("/WorkNodes/Brimvale/FlashVariableInDict"), nameFlags);
    d.SetStringList(String("/WorkNodes/Brimvale/Value"), values);
    d.SetIntList(String("/WorkNodes/Brimvale/ValueInDict"), valueFlags);
    d.SaveState(String(file.c_str()));
    return file;
}

// Milliseconds from starting command (through sh, stderr joined to stdout)
// to its first output line holding marker; < 0 when none came. The
// process is then left to end as it does on its own.
double MsToLine(const std::string& command, const std::string& marker, const std::string& input = "") {
    const auto start = Clock::now();
    std::string error;
    auto child = TolvPlatform::ChildProcess::Start("/bin/sh", {"-c", command + " 2>&1"}, &error);
    if (!child) return -1;
    if (!input.empty()) child->WriteLine(input);
    double ms = -1;
    std::string line;
    using ReadResult = TolvPlatform::ChildProcess::ReadResult;
    for (ReadResult got; (got = child->ReadLine(line, 60000)) != ReadResult::kClosed;) {
        if (got == ReadResult::kLine && line.find(marker) != std::string::npos) {
            ms = 1000 * Seconds(start);
            break;
        }
        if (got != ReadResult::kLine) break;
    }
    child->CloseInput();
    int code = 0;
    if (!child->Wait(20000, code)) child->Kill();
    child->Wait(-1, code);
    return ms;
}

bool HasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

// tolv configure of an n-pair node file, from its start to the movie filled
// and ready for the user, against the same browser started by the same
// driver on a blank page (and, windowed, shown as the movie's window is).
// Both whole processes from their start to the line that says so.
//   args: pairs, windowed (0 headless, 1 a window on $DISPLAY)
void BM_ConfigureInteractive(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool windowed = state.range(1) != 0;
    if (windowed && !HasDisplay()) {
        state.SkipWithError("a window needs $DISPLAY (run under xvfb-run)");
        return;
    }
    const std::string node = NodeFile(n);
    const std::string script = (Folder() / "no-steps.json").string();
    TolvPlatform::Files::ReplaceFileAtomically(script, "[]", 2, nullptr);
    const std::string session = (Folder() / "short-session.json").string();
    const std::string sessionSteps = R"([{"op":"wait","ms":3000}])";
    TolvPlatform::Files::ReplaceFileAtomically(session, sessionSteps.c_str(), sessionSteps.size(), nullptr);
    const fs::path cache = Folder() / "player-cache";
    std::error_code ignored;
    fs::remove_all(cache, ignored);
    auto configureWith = [&](const std::string& steps) {
        return "TOLV_PLAYER_CACHE=\"" + cache.string() + "\" \"" + TOLV_PROGRAM + "\" -v --log /dev/null configure \"" +
               node + "\"" + (windowed ? "" : " --headless") + " --script \"" + steps + "\" --wait 0";
    };
    const std::string configure = configureWith(script);
    const double firstRunMs = MsToLine(configureWith(session), "movie interactive ");
    const std::string blank = "node \"" + std::string(TOLV_BENCH_FLASH_PLAYER_DIR) + "/driver.mjs\"";
    const std::string blankRequest =
        std::string(R"({"id":1,"op":"blank","headless":)") + (windowed ? "false" : "true") + "}";
    const std::string blankDirect = "TOLV_PLAYER_CACHE=\"" + cache.string() + "\" " + blank;
    const std::string blankDirectRequest =
        std::string(R"({"id":1,"op":"blank","start":"direct","headless":)") + (windowed ? "false" : "true") + "}";
    double ours = 0, bare = 0, bareDirect = 0;
    for (auto _ : state) {
        const double ms = MsToLine(configure, "movie interactive ");
        const double blankMs = MsToLine(blank, R"("id":1,"ok":true)", blankRequest);
        const double blankDirectMs = MsToLine(blankDirect, R"("id":1,"ok":true)", blankDirectRequest);
        if (ms < 0 || blankMs < 0 || blankDirectMs < 0) {
            state.SkipWithError(ms < 0 ? "tolv configure did not report an interactive movie"
                                       : "the browser did not come up on a blank page");
            break;
        }
        ours += ms / 1000;
        bare += blankMs / 1000;
        bareDirect += blankDirectMs / 1000;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / bare;
    state.counters["ratio_direct"] = ours / bareDirect;
    state.counters["configure_ms"] = 1000 * ours / iterations;
    state.counters["blank_start_ms"] = 1000 * bare / iterations;
    state.counters["blank_direct_ms"] = 1000 * bareDirect / iterations;
    state.counters["first_run_ms"] = firstRunMs;
}
BENCHMARK(BM_ConfigureInteractive)
    ->Args({3, 0})
    ->Args({1000, 0})
    ->Args({3, 1})
    ->Args({1000, 1})
    ->ArgNames({"pairs", "windowed"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
