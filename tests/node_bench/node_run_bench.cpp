// What a run costs beyond the renderer calls it makes: the node's run over
// literal and dictionary-looked-up pairs against a bare loop making the same
// calls on the same cheap renderer (and dictionary), with the heap
// allocations of each counted.
//
// Counters: time_per_pair (seconds per pair), allocs_per_pair and
// allocs_per_run (heap allocations of the whole process during the timed
// loop, divided by pairs or runs). The overhead per pair is the node's
// time_per_pair minus the bare loop's for the same kind and size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "node/brimvale_node.h"
#include "tests/support/plain_host_object.h"
#include "validator/recording_host/configuration_entries.h"
#include "validator/recording_host/host_objects.h"
#include "tests/support/plain_renderer.h"

// ---- allocation counting ----
//
// This program replaces malloc, calloc, realloc and free and forwards them to
// glibc's allocator, counting each allocation. The replacement holds for the
// whole process, so it also sees the blocks that the framework's texts take
// inside the host library (whose copy of the value types the node binds to)
// and every operator new (which calls malloc). Sanitizer builds own the
// allocator: there nothing is counted and the allocation counters are left
// out.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NODE_BENCH_COUNTS_ALLOCATIONS 0
#else
#define NODE_BENCH_COUNTS_ALLOCATIONS 1
#endif

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

#if NODE_BENCH_COUNTS_ALLOCATIONS
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
void free(void* block) noexcept { __libc_free(block); }
}
#endif

namespace {

using TolvValidate::Configuration;
using TolvWorkFlow::IDictionary;
using TolvWorkFlow::IFlashRenderer;
using TolvWorkFlow::IntArray;
using TolvWorkFlow::IWorkFlowContext;
using TolvWorkFlow::IWorkFlowObject;
using TolvWorkFlow::IWorkListener;
using TolvWorkFlow::IWorkNode;
using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;

// ---- cheap host objects ----

using TolvTesting::PlainHostObject;

// Keeps a copy of the last pair and counts the pairs.
class CountingRenderer final : public TolvTesting::PlainRenderer {
public:
    bool PutVariable(const String& name, const String& value) override {
        lastName = name;
        lastValue = value;
        ++pairs;
        return true;
    }

    String lastName;
    String lastValue;
    std::int64_t pairs = 0;
};

// Counts the pairs and does nothing else: what is left of a run is the
// node's own cost.
class IdleRenderer final : public TolvTesting::PlainRenderer {
public:
    bool PutVariable(const String&, const String&) override {
        ++pairs;
        return true;
    }

    std::int64_t pairs = 0;
};

// Texts and integers by key; lookups allocate nothing.
class LookupDictionary final : public PlainHostObject<IDictionary> {
public:
    LookupDictionary() : PlainHostObject("IDictionary") {}
    void PutText(const std::string& key, const std::string& text) {
        entries_[key] = Entry{TolvWorkFlow::kValueTypeText, text, 0};
    }
    void PutInt(const std::string& key, std::int32_t number) {
        entries_[key] = Entry{TolvWorkFlow::kValueTypeInt, std::string(), number};
    }

    bool SetIntList(const String&, const IntArray&) override { return false; }
    bool SetStringList(const String&, const StringArray&) override { return false; }
    bool SetString(const String&, const String&) override { return false; }
    bool GetIntList(const String&, IntArray&) override { return false; }
    bool GetStringList(const String&, StringArray&) override { return false; }
    bool GetString(const String& key, String& out) override {
        const Entry* e = Find(key);
        if (e == nullptr || e->type != TolvWorkFlow::kValueTypeText) return false;
        out = e->text.c_str();
        return true;
    }
    bool GetEightByteValue(const String&, std::int64_t&) override { return false; }
    bool GetInt(const String& key, std::int32_t& out) override {
        const Entry* e = Find(key);
        if (e == nullptr || e->type != TolvWorkFlow::kValueTypeInt) return false;
        out = e->number;
        return true;
    }
    std::int32_t GetValueType(const String& key) override {
        const Entry* e = Find(key);
        return e == nullptr ? TolvWorkFlow::kValueTypeNone : e->type;
    }
    bool EndStateTransfer() override { return true; }

private:
    struct Entry {
        std::int32_t type;
        std::string text;
        std::int32_t number;
    };
    const Entry* Find(const String& key) const {
        auto it = entries_.find(std::string_view(key.text, static_cast<std::size_t>(key.length)));
        return it == entries_.end() ? nullptr : &it->second;
    }
    std::map<std::string, Entry, std::less<>> entries_;
};

class QuietListener final : public IWorkListener {
public:
    bool OnExit(IWorkNode*, const String&) override { return true; }
};

// ---- the pairs ----

enum class Kind { kLiteral, kDictionaryText, kDictionaryInt };

struct Pairs {
    Configuration configuration;
    LookupDictionary dictionary;
};

void Fill(Pairs& pairs, Kind kind, std::int64_t count) {
    Configuration& c = pairs.configuration;
    c.instanceName = "bench";
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        if (kind == Kind::kLiteral) {
            c.names.push_back("variable" + n);
            c.nameFlags.push_back(0);
            c.values.push_back("value" + n);
            c.valueFlags.push_back(0);
            continue;
        }
        c.names.push_back("nameKey" + n);
        c.nameFlags.push_back(1);
        c.values.push_back("valueKey" + n);
        c.valueFlags.push_back(1);
        pairs.dictionary.PutText("nameKey" + n, "variable" + n);
        if (kind == Kind::kDictionaryText) {
            pairs.dictionary.PutText("valueKey" + n, "value" + n);
        } else {
            pairs.dictionary.PutInt("valueKey" + n, static_cast<std::int32_t>(i * 37 - 1000000));
        }
    }
}

void Report(benchmark::State& state, std::uint64_t allocations, std::int64_t pairs) {
    const double runs = static_cast<double>(state.iterations());
    const double written = runs * static_cast<double>(pairs);
    state.SetItemsProcessed(state.iterations() * pairs);
    state.counters["time_per_pair"] =
        benchmark::Counter(written, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (NODE_BENCH_COUNTS_ALLOCATIONS) {
        state.counters["allocs_per_pair"] = static_cast<double>(allocations) / written;
        state.counters["allocs_per_run"] = static_cast<double>(allocations) / runs;
    }
}

// A node on a host whose global renderer is `renderer` and global
// dictionary that of `pairs`, its configuration loaded and run once, so that
// the renderer's copies grow outside the count.
class RunningNode {
public:
    RunningNode(benchmark::State& state, Pairs& pairs, IFlashRenderer& renderer) {
        world_.answeredGlobals[TolvWorkFlow::kFlashRendererType] = &renderer;
        world_.answeredGlobals[TolvWorkFlow::kDictionaryType] = &pairs.dictionary;
        node_->Initialize(&world_.Context());
        node_->SetWorkListener(&listener_);
        world_.PutDictionaryFile("bench.cfg", TolvValidate::ToEntries(pairs.configuration));
        if (!node_->LoadState(String("bench.cfg"))) state.SkipWithError("configuration not loaded");
        Run();
    }
    ~RunningNode() { node_->Release(); }
    RunningNode(const RunningNode&) = delete;
    RunningNode& operator=(const RunningNode&) = delete;

    void Run() const { node_->StartWork(entry_); }

private:
    QuietListener listener_;
    TolvValidate::CallLog log_;
    TolvValidate::HostWorld world_{log_};
    Brimvale::BrimvaleNode* node_ = new Brimvale::BrimvaleNode;
    const String entry_{"start"};
};

// ---- benchmarks ----

void BM_NodeRun(benchmark::State& state, Kind kind) {
    const std::int64_t count = state.range(0);
    Pairs pairs;
    Fill(pairs, kind, count);
    CountingRenderer renderer;
    const RunningNode node(state, pairs, renderer);

    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) node.Run();
    const std::uint64_t allocations = g_allocations.load() - before;

    if (renderer.pairs != count * (static_cast<std::int64_t>(state.iterations()) + 1)) {
        state.SkipWithError("the run did not write every pair");
    }
    Report(state, allocations, count);
}

// The pairs' texts as Strings, made once, for the bare loops.
struct BareTexts {
    BareTexts(const Pairs& pairs, std::int64_t count) {
        names.reserve(static_cast<std::size_t>(count));
        values.reserve(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            names.emplace_back(pairs.configuration.names[static_cast<std::size_t>(i)].c_str());
            values.emplace_back(pairs.configuration.values[static_cast<std::size_t>(i)].c_str());
        }
    }
    std::vector<String> names;
    std::vector<String> values;
};

// The renderer (and dictionary) calls a run of these pairs makes, without
// the node: literal pairs as they stand, looked-up ones resolved as the
// node resolves them.
template <class Target>
void BareCalls(Kind kind, IDictionary& dictionary, const BareTexts& texts, Target& target) {
    const std::size_t count = texts.names.size();
    if (kind == Kind::kLiteral) {
        for (std::size_t i = 0; i < count; ++i) target.PutVariable(texts.names[i], texts.values[i]);
        return;
    }
    String nameText;
    String valueText;
    for (std::size_t i = 0; i < count; ++i) {
        dictionary.GetString(texts.names[i], nameText);
        if (dictionary.GetValueType(texts.values[i]) == TolvWorkFlow::kValueTypeText) {
            dictionary.GetString(texts.values[i], valueText);
        } else if (dictionary.GetValueType(texts.values[i]) == TolvWorkFlow::kValueTypeInt) {
            std::int32_t number = 0;
            dictionary.GetInt(texts.values[i], number);
            valueText.Format("%d", number);
        }
        target.PutVariable(nameText, valueText);
    }
}

// The same renderer (and dictionary) calls, without the node.
void BM_BareLoop(benchmark::State& state, Kind kind) {
    const std::int64_t count = state.range(0);
    Pairs pairs;
    Fill(pairs, kind, count);
    CountingRenderer renderer;
    const BareTexts texts(pairs, count);
    renderer.PutVariable(String("variable00000000"), String("value00000000"));

    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) BareCalls(kind, pairs.dictionary, texts, renderer);
    const std::uint64_t allocations = g_allocations.load() - before;
    benchmark::DoNotOptimize(renderer.pairs);
    Report(state, allocations, count);
}

// The run against the bare loop in the same iterations, timed the same
// way: each iteration times a batch of runs (enough pairs that the clock's
// own cost does not count), then the same number of bare loops, on the same
// renderer. ratio = the run's time over the bare loop's; the benchmark's
// time is the run's. Renderer: one that copies each pair's texts, or one
// that does nothing.
template <class Renderer>
void BM_RunOverBareLoop(benchmark::State& state, Kind kind) {
    const std::int64_t count = state.range(0);
    Pairs pairs;
    Fill(pairs, kind, count);
    Renderer renderer;
    const RunningNode node(state, pairs, renderer);

    const BareTexts texts(pairs, count);
    // Called through the interface, as the node calls it: read back through
    // a volatile the compiler cannot see through, so the loop is not folded
    // away. (With DoNotOptimize on the pointer itself, GCC 12 at -O2 called
    // through a pointer whose low half was zero, and the benchmark crashed.)
    IFlashRenderer* volatile opaque = &renderer;
    IFlashRenderer* const target = opaque;
    auto bareLoop = [&] { BareCalls(kind, pairs.dictionary, texts, *target); };
    bareLoop();

    using Clock = std::chrono::steady_clock;
    const std::int64_t batch = std::max<std::int64_t>(1, 20000 / count);
    double run = 0, bare = 0;
    std::uint64_t runAllocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = g_allocations.load();
        auto start = Clock::now();
        for (std::int64_t b = 0; b < batch; ++b) node.Run();
        const double runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        runAllocations += g_allocations.load() - before;
        start = Clock::now();
        for (std::int64_t b = 0; b < batch; ++b) bareLoop();
        const double bareSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(renderer.pairs);
        state.SetIterationTime(runSeconds);
        run += runSeconds;
        bare += bareSeconds;
    }
    state.counters["ratio"] = run / bare;
    state.counters["runs_per_iteration"] = static_cast<double>(batch);
    if (NODE_BENCH_COUNTS_ALLOCATIONS) {
        state.counters["allocs_per_run"] =
            static_cast<double>(runAllocations) / static_cast<double>(state.iterations() * batch);
    }
}

void BM_RunOverBareLoopCopying(benchmark::State& state, Kind kind) {
    BM_RunOverBareLoop<CountingRenderer>(state, kind);
}
void BM_RunOverBareLoopIdle(benchmark::State& state, Kind kind) { BM_RunOverBareLoop<IdleRenderer>(state, kind); }

#define PAIR_COUNTS Arg(10)->Arg(1000)->Arg(100000)
#define RATIO_PAIR_COUNTS Arg(10)->Arg(1000)->Arg(100000)->UseManualTime()

BENCHMARK_CAPTURE(BM_RunOverBareLoopCopying, literal, Kind::kLiteral)->RATIO_PAIR_COUNTS;
BENCHMARK_CAPTURE(BM_RunOverBareLoopIdle, literal, Kind::kLiteral)->RATIO_PAIR_COUNTS;
BENCHMARK_CAPTURE(BM_RunOverBareLoopCopying, dictionary_text, Kind::kDictionaryText)->RATIO_PAIR_COUNTS;
BENCHMARK_CAPTURE(BM_RunOverBareLoopIdle, dictionary_text, Kind::kDictionaryText)->RATIO_PAIR_COUNTS;

BENCHMARK_CAPTURE(BM_NodeRun, literal, Kind::kLiteral)->PAIR_COUNTS;
BENCHMARK_CAPTURE(BM_BareLoop, literal, Kind::kLiteral)->PAIR_COUNTS;
BENCHMARK_CAPTURE(BM_NodeRun, dictionary_text, Kind::kDictionaryText)->PAIR_COUNTS;
BENCHMARK_CAPTURE(BM_BareLoop, dictionary_text, Kind::kDictionaryText)->PAIR_COUNTS;
BENCHMARK_CAPTURE(BM_NodeRun, dictionary_int, Kind::kDictionaryInt)->PAIR_COUNTS;
BENCHMARK_CAPTURE(BM_BareLoop, dictionary_int, Kind::kDictionaryInt)->PAIR_COUNTS;

}  // namespace

BENCHMARK_MAIN();
