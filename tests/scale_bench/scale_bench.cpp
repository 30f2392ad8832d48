// What loading, saving and running cost as the configuration grows from
// 10^2 to 10^6 pairs.
//
//   BM_NodeLoadSave/n   the real module's node: LoadState + SaveState of an
//                       n-pair file through the reference dictionary
//   BM_TolvRun/n        `tolv run` of the same file, output to /dev/null
//   BM_TolvRunEnciphered  `tolv run` of a 100-pair enciphered file at the
//                       default key-derivation cost, against the plain one
//   BM_FittedExponents  the slope of log(time) over log(n) for each of the
//                       first two (1.0: linear)
//
// Counters: ratio (time over nlohmann-json's own parse + dump of the same
// document, measured in the same iterations), peak_MiB and file_MiB (the
// run's peak resident memory by GNU time, the file's size), bytes_per_pair
// (peak memory beyond the file's size, per pair; includes the program's own
// few MiB, which is all there is at small sizes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/factory_object_creator.h"
#include "registry/work_flow_factory.h"
#include "host/json_dictionary.h"
#include "host/module_loader.h"
#include "host/read_limits.h"
#include "host/reference_context.h"
#include "host/state_cipher.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using TolvHost::JsonDictionary;
using TolvHost::Ownership;
using TolvWorkFlow::IntArray;
using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

fs::path Folder() {
    static const fs::path folder = [] {
        fs::path path = fs::path(TolvPlatform::Files::TempDirectory()) / "tolv-scale-bench";
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// A node file of n pairs, every fifth name and every third value a key of
// the global dictionary, as tolv new would write it; made once per size.
std::string NodeFile(std::int64_t n, const std::string& key = "") {
    const fs::path file = Folder() / ("node-" + std::to_string(n) + (key.empty() ? "" : "-sealed") + ".json");
    if (fs::exists(file)) return file.string();
    const auto count = static_cast<std::int32_t>(n);
    StringArray names(count, 30), values(count, 30);
    IntArray nameFlags(count, 30), valueFlags(count, 30);
    for (std::int32_t i = 0; i < count; ++i) {
        names.Append(String(("screen.variable" + std::to_string(i)).c_str()));
        values.Append(String(("a value of moderate length, number " + std::to_string(i)).c_str()));
        nameFlags.Append(0);
        valueFlags.Append(0);
    }
    JsonDictionary d(nullptr, Ownership::kMade);
    d.SetString(String("/WorkNodes/Brimvale/InstanceName"), String("Benchmark"));
    d.SetStringList(String("/WorkNodes/Brimvale/FlashVariable"), names);
    d.SetIntList(String("/WorkNodes/Brimvale/FlashVariableInDict"), nameFlags);
    d.SetStringList(String("/WorkNodes/Brimvale/Value"), values);
    d.SetIntList(String("/WorkNodes/Brimvale/ValueInDict"), valueFlags);
    if (!key.empty()) d.SetEncryptionKey(String(key.c_str()));
    d.SaveState(String(file.string().c_str()));
    return file.string();
}

std::string FileText(const std::string& file) {
    std::string text;
    TolvPlatform::Files::ReadRegularFile(file, TolvHost::ReadLimits::kDictionaryFile, text, nullptr);
    return text;
}

// nlohmann-json's own parse + dump of document: the yardstick.
double YardstickSeconds(const std::string& document) {
    const auto start = Clock::now();
    const nlohmann::json tree = nlohmann::json::parse(document);
    std::string text = tree.dump(2);
    benchmark::DoNotOptimize(text);
    return Seconds(start);
}

// Seconds per iteration of each family at each size, for the fit.
std::map<std::string, std::map<std::int64_t, double>>& Timings() {
    static std::map<std::string, std::map<std::int64_t, double>> timings;
    return timings;
}

void BM_NodeLoadSave(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::string file = NodeFile(n);
    const std::string document = FileText(file);
    const std::string saved = (Folder() / ("saved-" + std::to_string(n) + ".json")).string();
    TolvHost::LogSink log;
    TolvHost::ReferenceContext context(&log);
    TolvHost::ModuleLoader loader;
    if (!loader.LoadFile(TOLV_MODULE_PATH)) {
        state.SkipWithError("the module does not load");
        return;
    }
    TolvWorkFlow::IWorkNode* node = TolvWorkFlow::WorkFlowFactory::FindCreator(String("Brimvale"))->CreateInstance();
    node->Initialize(&context);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!node->LoadState(String(file.c_str())) || !node->SaveState(String(saved.c_str()))) {
            state.SkipWithError("load or save failed");
            break;
        }
        ours += Seconds(start);
        theirs += YardstickSeconds(document);
    }
    node->Release();
    loader.UnloadAll();
    fs::remove(saved);
    state.counters["ratio"] = ours / theirs;
    state.counters["pairs"] = static_cast<double>(n);
    Timings()["load_save"][n] = ours / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NodeLoadSave)->RangeMultiplier(10)->Range(100, 1000000)->Unit(benchmark::kMillisecond);

// `tolv run` of file, its output dropped; seconds.
double RunTolv(const std::string& file, const std::string& extra = "") {
    const std::string command =
        std::string("\"") + TOLV_PROGRAM + "\" --log /dev/null run \"" + file + "\" " + extra + " > /dev/null";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = Seconds(start);
    return status == 0 ? seconds : -1;
}

// Peak resident bytes of one more `tolv run` of file, as GNU time reports
// it (a child of this large process would start with its size); 0 without
// /usr/bin/time.
double PeakMemoryOfRun(const std::string& file) {
    if (!fs::exists("/usr/bin/time")) return 0;
    const std::string report = (Folder() / "peak.txt").string();
    const std::string command = "/usr/bin/time -f %M -o \"" + report + "\" \"" + TOLV_PROGRAM +
                                "\" --log /dev/null run \"" + file + "\" > /dev/null";
    if (std::system(command.c_str()) != 0) return 0;
    return std::atof(FileText(report).c_str()) * 1024;  // kilobytes
}

void BM_TolvRun(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::string file = NodeFile(n);
    const std::string document = FileText(file);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double seconds = RunTolv(file);
        if (seconds < 0) {
            state.SkipWithError("tolv run failed");
            break;
        }
        ours += seconds;
        theirs += YardstickSeconds(document);
    }
    state.counters["ratio"] = ours / theirs;
    const double peak = PeakMemoryOfRun(file);
    if (peak > 0) {
        const double size = static_cast<double>(document.size());
        state.counters["peak_MiB"] = peak / (1024 * 1024);
        state.counters["file_MiB"] = size / (1024 * 1024);
        state.counters["bytes_per_pair"] = (peak - size) / static_cast<double>(n);
    }
    Timings()["run"][n] = ours / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TolvRun)->RangeMultiplier(10)->Range(100, 1000000)->Unit(benchmark::kMillisecond);

// An enciphered file costs one key derivation more than a plain one:
// derivations = (enciphered - plain) / one derivation.
void BM_TolvRunEnciphered(benchmark::State& state) {
    const std::string keyText = "benchmark key";
    const std::string sealed = NodeFile(100, keyText);
    const std::string plain = NodeFile(100);
    const std::string keyFile = (Folder() / "key.txt").string();
    TolvPlatform::Files::ReplaceFileAtomically(keyFile, keyText.data(), keyText.size(), nullptr);
    TolvHost::SecretKey key;
    key.Assign(keyText.data(), keyText.size());
    double enciphered = 0, bare = 0, derivation = 0;
    for (auto _ : state) {
        const double seconds = RunTolv(sealed, "--key-file \"" + keyFile + "\"");
        if (seconds < 0) {
            state.SkipWithError("tolv run of the enciphered file failed");
            break;
        }
        enciphered += seconds;
        bare += RunTolv(plain);
        const auto start = Clock::now();
        std::string envelope;
        TolvHost::SealDocument("{}", key, TolvHost::CipherSettings::Interactive(), envelope, nullptr);
        derivation += Seconds(start);
    }
    state.counters["plain_ms"] = 1000 * bare / static_cast<double>(state.iterations());
    state.counters["derivation_ms"] = 1000 * derivation / static_cast<double>(state.iterations());
    state.counters["derivations"] = (enciphered - bare) / derivation;
}
BENCHMARK(BM_TolvRunEnciphered)->Unit(benchmark::kMillisecond);

// Least-squares slope of log(seconds) over log(pairs).
double Exponent(const std::map<std::int64_t, double>& timings) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double count = static_cast<double>(timings.size());
    for (const auto& [n, seconds] : timings) {
        const double x = std::log(static_cast<double>(n)), y = std::log(seconds);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double denominator = count * sxx - sx * sx;
    return denominator != 0 ? (count * sxy - sx * sy) / denominator : 0;
}

void BM_FittedExponents(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Timings().size());
    for (const auto& [family, timings] : Timings()) {
        if (timings.size() >= 2) state.counters[family + "_exponent"] = Exponent(timings);
        // Above 10^4 pairs: where a fixed cost no longer hides the growth.
        std::map<std::int64_t, double> large;
        for (const auto& [n, seconds] : timings) {
            if (n >= 10000) large[n] = seconds;
        }
        if (large.size() >= 2) state.counters[family + "_exponent_large"] = Exponent(large);
    }
}
BENCHMARK(BM_FittedExponents)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
