// What loading, saving and running cost as the configuration grows from
// 10^2 to 10^6 pairs.
//
//   BM_NodeLoadSave/n   the real module's node: LoadState + SaveState of an
//                       n-pair file through the reference dictionary,
//                       against nlohmann-json reading the file, parsing it,
//                       dumping it and saving it with the same durable write
//   BM_NodeRepeatedLoad/n  LoadState of the same n-pair file again and
//                       again into one node, each load timed, against the
//                       first load of a fresh node; with each load's CPU
//                       time and page faults
//   BM_TolvRun/n, BM_TolvShow/n  `tolv run` / `tolv show` of the file as a
//                       program, against simdjson_yardstick (a whole process
//                       that parses the file with simdjson and prints the
//                       same lines); output to /dev/null on both sides
//   BM_TolvRunEscaped/n, BM_TolvShowEscaped/n  the same of the file with
//                       the names of its members, types and format escaped
//   BM_TolvRunEnciphered  `tolv run` of a 100-pair enciphered file at the
//                       default key-derivation cost, against the plain one
//   BM_PeakMemory/n/k   peak memory of `tolv show` and `tolv run` of an
//                       n-pair file (k=0), of a list of n empty texts (k=1)
//                       or zeros (k=2), of n small entries (k=3), or of n
//                       entries of a one-element list under the shortest
//                       keys (k=4, the most entries a byte can hold), or of
//                       the n-pair file with its members escaped (k=5), or
//                       of k=3 with its members escaped (k=6), over the
//                       file size
//   BM_FittedExponents  the slope of log(time) over log(n) for each family
//                       (1.0: linear)
//
// Every timed size runs several iterations (at least 3), each one timed: a
// single iteration would time only a first load.
//
// Counters: ratio (time over the yardstick's, measured in the same
// iterations), peak_MiB and file_MiB (peak resident memory by GNU time, the
// file's size), bytes_per_pair (peak memory beyond the file's size, per
// pair; includes the program's own few MiB, which is all there is at small
// sizes), host_over_file and run_over_file (peak beyond an empty file's,
// over the file's size: the host alone, and the host with the node).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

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
        fs::path path = fs::path(TolvPlatform::Files::TempDirectory()) /
                        ("tolv-scale-bench-" + std::to_string(static_cast<long long>(::getpid())));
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

// The yardstick of a load and a save: nlohmann-json reads the file, parses
// it and dumps it again into the same durable save the dictionary makes.
double YardstickSeconds(const std::string& file, const std::string& saved) {
    const auto start = Clock::now();
    const nlohmann::json tree = nlohmann::json::parse(FileText(file));
    const std::string text = tree.dump(2);
    TolvPlatform::Files::ReplaceFileAtomically(saved, text.data(), text.size(), nullptr);
    return Seconds(start);
}

// Seconds per iteration of each family at each size, for the fit.
std::map<std::string, std::map<std::int64_t, double>>& Timings() {
    static std::map<std::string, std::map<std::int64_t, double>> timings;
    return timings;
}

// The real module, loaded once for the whole program.
TolvWorkFlow::IFactoryObjectCreator* BrimvaleCreator() {
    static TolvHost::ModuleLoader loader;
    static TolvWorkFlow::IFactoryObjectCreator* creator =
        loader.LoadFile(TOLV_MODULE_PATH) ? TolvWorkFlow::WorkFlowFactory::FindCreator(String("Brimvale")) : nullptr;
    return creator;
}

void BM_NodeLoadSave(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::string file = NodeFile(n);
    const std::string saved = (Folder() / ("saved-" + std::to_string(n) + ".json")).string();
    TolvHost::LogSink log;
    TolvHost::ReferenceContext context(&log);
    if (BrimvaleCreator() == nullptr) {
        state.SkipWithError("the module does not load");
        return;
    }
    TolvWorkFlow::IWorkNode* node = BrimvaleCreator()->CreateInstance();
    node->Initialize(&context);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!node->LoadState(String(file.c_str())) || !node->SaveState(String(saved.c_str()))) {
            state.SkipWithError("load or save failed");
            break;
        }
        ours += Seconds(start);
        theirs += YardstickSeconds(file, saved);
    }
    node->Release();
    fs::remove(saved);
    state.counters["ratio"] = ours / theirs;
    state.counters["pairs"] = static_cast<double>(n);
    Timings()["load_save"][n] = ours / static_cast<double>(state.iterations());
}

// What one LoadState cost the calling thread: wall and CPU seconds, the
// page faults it took, and the times another task took its core. A load
// whose CPU time and faults are those of the others but whose wall time
// and involuntary switches are not was slowed by the machine, not by
// itself.
struct LoadCost {
    double wall = -1;  // negative: the load failed
    double cpu = 0;
    long faults = 0, involuntary = 0;
};

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

LoadCost MeasureLoad(TolvWorkFlow::IWorkNode& node, const std::string& file) {
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const double cpu = ThreadCpuSeconds();
    const auto start = Clock::now();
    const bool loaded = node.LoadState(String(file.c_str()));
    LoadCost cost;
    cost.wall = loaded ? Seconds(start) : -1;
    cost.cpu = ThreadCpuSeconds() - cpu;
    getrusage(RUSAGE_THREAD, &after);
    cost.faults = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
    cost.involuntary = after.ru_nivcsw - before.ru_nivcsw;
    return cost;
}

template <class Value>
Value Median(std::vector<Value> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? Value() : values[values.size() / 2];
}

// A host that reloads a node (a workflow reloaded, an undo, a file watcher)
// meets every load after the first: each must cost what the first does.
// The first load is that of a fresh node (the median of three, made and
// released one after another); every iteration then loads the same file
// again into one node already loaded once (untimed), so the first
// iteration is the node's second load.
//
// A load that builds its configuration beside the one in force (as when a
// run on another thread still reads that one) makes a node's second load
// the first to need memory for two, which the process never held before;
// a load into a node that nothing else reads refills it in place. The
// second load's counters are shown apart, with the page faults and the CPU
// time of the loads, so that what memory new to the process costs, what
// the machine's other tasks cost and what the load itself costs can be
// told apart.
void BM_NodeRepeatedLoad(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::string file = NodeFile(n);
    TolvHost::LogSink log;
    TolvHost::ReferenceContext context(&log);
    if (BrimvaleCreator() == nullptr) {
        state.SkipWithError("the module does not load");
        return;
    }
    std::vector<LoadCost> firsts;
    for (int i = 0; i < 3; ++i) {
        TolvWorkFlow::IWorkNode* fresh = BrimvaleCreator()->CreateInstance();
        fresh->Initialize(&context);
        firsts.push_back(MeasureLoad(*fresh, file));
        fresh->Release();
    }
    std::vector<double> firstWalls, firstCpus;
    std::vector<long> firstFaults;
    for (const LoadCost& cost : firsts) {
        firstWalls.push_back(cost.wall);
        firstCpus.push_back(cost.cpu);
        firstFaults.push_back(cost.faults);
    }
    const double first = Median(firstWalls);
    const double firstCpu = Median(firstCpus);
    TolvWorkFlow::IWorkNode* node = BrimvaleCreator()->CreateInstance();
    node->Initialize(&context);
    std::vector<LoadCost> later;
    if (*std::min_element(firstWalls.begin(), firstWalls.end()) <= 0 || MeasureLoad(*node, file).wall < 0) {
        state.SkipWithError("the first load failed");
    }
    for (auto _ : state) {
        const LoadCost cost = MeasureLoad(*node, file);
        if (cost.wall < 0) {
            state.SkipWithError("a later load failed");
            break;
        }
        state.SetIterationTime(cost.wall);
        later.push_back(cost);
    }
    node->Release();
    if (later.empty()) return;
    std::vector<double> walls;
    for (const LoadCost& cost : later) walls.push_back(cost.wall);
    const auto worst = std::max_element(later.begin(), later.end(),
                                        [](const LoadCost& a, const LoadCost& b) { return a.wall < b.wall; });
    long thirdOnFaults = 0;
    double thirdOnWorst = 0;
    for (std::size_t i = 1; i < later.size(); ++i) {
        thirdOnFaults = std::max(thirdOnFaults, later[i].faults);
        thirdOnWorst = std::max(thirdOnWorst, later[i].wall);
    }
    state.counters["first_ms"] = 1000 * first;
    state.counters["first_cold_ms"] = 1000 * firsts.front().wall;  // before the heap held one of this size
    state.counters["later_median_ms"] = 1000 * Median(walls);
    state.counters["median_over_first"] = Median(walls) / first;
    state.counters["worst_over_first"] = worst->wall / first;
    state.counters["worst_cpu_over_first"] = worst->cpu / firstCpu;
    state.counters["worst_switches"] = static_cast<double>(worst->involuntary);
    state.counters["second_over_first"] = later.front().wall / first;
    // A first load that met no memory left by an earlier node pays for its
    // memory as the second does.
    state.counters["second_over_cold_first"] = later.front().wall / firsts.front().wall;
    state.counters["third_on_worst_over_first"] = thirdOnWorst / first;
    state.counters["first_faults"] = static_cast<double>(Median(firstFaults));
    state.counters["second_faults"] = static_cast<double>(later.front().faults);
    state.counters["third_on_faults"] = static_cast<double>(thirdOnFaults);
    state.counters["pairs"] = static_cast<double>(n);
    Timings()["repeated_load"][n] = Median(walls);
}

// Seconds of a shell command, its output dropped; negative when it fails.
double CommandSeconds(const std::string& command) {
    const auto start = Clock::now();
    const int status = std::system((command + " > /dev/null").c_str());
    const double seconds = Seconds(start);
    return status == 0 ? seconds : -1;
}

std::string Tolv(const std::string& subcommand, const std::string& file, const std::string& extra = "") {
    return std::string("\"") + TOLV_PROGRAM + "\" --log /dev/null " + subcommand + " \"" + file + "\" " + extra;
}

std::string Yardstick(const std::string& mode, const std::string& file) {
    return std::string("\"") + YARDSTICK_PROGRAM + "\" " + mode + " \"" + file + "\"";
}

double RunTolv(const std::string& file, const std::string& extra = "") {
    return CommandSeconds(Tolv("run", file, extra));
}

// Peak resident bytes of command, as GNU time reports it (a child of this
// large process would start with its size); 0 without /usr/bin/time.
double PeakMemory(const std::string& command) {
    if (!fs::exists("/usr/bin/time")) return 0;
    const std::string report = (Folder() / "peak.txt").string();
    if (std::system(("/usr/bin/time -f %M -o \"" + report + "\" " + command + " > /dev/null").c_str()) != 0) return 0;
    return std::atof(FileText(report).c_str()) * 1024;  // kilobytes
}

// The files measured: "pairs" files are what tolv new writes; the
// "escaped" ones are the same with the names of members, the types and
// the format written with escapes, as a hand-written file or another
// program may; the others are each the most of their kind a byte can hold
// (see BM_PeakMemory).
enum class Family { kPairs, kEmptyTexts, kZeros, kEntries, kListEntries, kEscapedPairs, kEscapedEntries };
std::string FamilyFile(Family family, std::int64_t n);

// `tolv run` or `tolv show` of an n-pair file against the yardstick
// process printing the same lines, whole process against whole process.
void MeasureTolv(benchmark::State& state, const std::string& subcommand, Family family = Family::kPairs) {
    const std::int64_t n = state.range(0);
    const std::string file = FamilyFile(family, n);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double seconds = CommandSeconds(Tolv(subcommand, file));
        const double yardstick = CommandSeconds(Yardstick(subcommand, file));
        if (seconds < 0 || yardstick < 0) {
            state.SkipWithError("a command failed");
            break;
        }
        ours += seconds;
        theirs += yardstick;
    }
    state.counters["ratio"] = ours / theirs;
    state.counters["yardstick_ms"] = 1000 * theirs / static_cast<double>(state.iterations());
    const double peak = PeakMemory(Tolv(subcommand, file));
    if (peak > 0) {
        const double size = static_cast<double>(fs::file_size(file));
        state.counters["peak_MiB"] = peak / (1024 * 1024);
        state.counters["file_MiB"] = size / (1024 * 1024);
        state.counters["bytes_per_pair"] = (peak - size) / static_cast<double>(n);
    }
    Timings()[subcommand + (family == Family::kPairs ? "" : "_escaped")][n] =
        ours / static_cast<double>(state.iterations());
}

void BM_TolvRun(benchmark::State& state) { MeasureTolv(state, "run"); }
void BM_TolvShow(benchmark::State& state) { MeasureTolv(state, "show"); }
void BM_TolvRunEscaped(benchmark::State& state) { MeasureTolv(state, "run", Family::kEscapedPairs); }
void BM_TolvShowEscaped(benchmark::State& state) { MeasureTolv(state, "show", Family::kEscapedPairs); }

// What the host holds for a file beyond the node's arrays: the peak of
// `tolv show` (the host alone, no node) less that of an empty file, over
// the file's size. Beside the pairs and small entries, plain and escaped
// (`"k0000000":{"\u0074ype":"\u0069nt","v\u0061lue":1}`): one list of
// n empty texts written without blanks ("",""...), one list of n zeros
// (0,0...), n entries of one small integer each, keyed k0000000..., or n
// entries of a list of one zero each under the shortest distinct keys,
// without blanks (an entry costs the table most beside its bytes in the
// file).

// The i-th of the shortest distinct keys: i in base 62.
std::string ShortKey(std::int64_t i) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string key;
    do {
        key.insert(key.begin(), digits[i % 62]);
        i /= 62;
    } while (i > 0);
    return key;
}

// Every occurrence of from in text replaced by to.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
        out.append(text, at, found - at);
        out += to;
    }
    out.append(text, at, std::string::npos);
    return out;
}

std::string FamilyFile(Family family, std::int64_t n) {
    if (family == Family::kPairs) return NodeFile(n);
    static const char* const names[] = {"",         "empty-texts-",    "zeros-", "entries-", "list-entries-",
                                        "escaped-", "escaped-entries-"};
    const std::string file = (Folder() / (names[static_cast<int>(family)] + std::to_string(n) + ".json")).string();
    if (fs::exists(file)) return file;
    std::string text = R"({"format": "tolv-dictionary", "version": 1, "entries": {)";
    text.reserve(text.size() + 40 * static_cast<std::size_t>(n) + 128);
    if (family == Family::kEscapedPairs) {
        text = FileText(NodeFile(n));
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {R"("format": "tolv-dictionary")", R"("\u0066ormat": "tolv\u002ddictionary")"},
                 {R"("version":)", R"("v\u0065rsion":)"},
                 {R"("entries":)", R"("\u0065ntries":)"},
                 {R"("type": "text-list")", R"("\u0074ype": "text\u002dlist")"},
                 {R"("type": "int-list")", R"("\u0074ype": "int\u002dlist")"},
                 {R"("type": "text")", R"("\u0074ype": "t\u0065xt")"},
                 {R"("value":)", R"("v\u0061lue":)"},
             }) {
            text = ReplaceAll(text, from, to);
        }
    } else if (family == Family::kEntries || family == Family::kEscapedEntries) {
        const char* const format = family == Family::kEntries
                                       ? R"(%s"k%07lld":{"type":"int","value":1})"
                                       : R"(%s"k%07lld":{"\u0074ype":"\u0069nt","v\u0061lue":1})";
        char entry[80];
        for (std::int64_t i = 0; i < n; ++i) {
            std::snprintf(entry, sizeof entry, format, i == 0 ? "" : ",", static_cast<long long>(i));
            text += entry;
        }
        text += "}}";
    } else if (family == Family::kListEntries) {
        for (std::int64_t i = 0; i < n; ++i) {
            if (i > 0) text += ',';
            text += '"' + ShortKey(i) + R"(":{"type":"int-list","value":[0]})";
        }
        text += "}}";
    } else {
        const bool texts = family == Family::kEmptyTexts;
        text += texts ? R"("/WorkNodes/Brimvale/FlashVariable": {"type": "text-list", "value": [)"
                      : R"("/WorkNodes/Brimvale/FlashVariableInDict": {"type": "int-list", "value": [)";
        const char* element = texts ? "\"\"" : "0";
        for (std::int64_t i = 0; i < n; ++i) {
            if (i > 0) text += ',';
            text += element;
        }
        text += "]}}}";
    }
    TolvPlatform::Files::ReplaceFileAtomically(file, text.data(), text.size(), nullptr);
    return file;
}

void BM_PeakMemory(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::string file = FamilyFile(static_cast<Family>(state.range(1)), n);
    const std::string empty = (Folder() / "empty.json").string();
    const std::string nothing = R"({"format": "tolv-dictionary", "version": 1, "entries": {}})";
    TolvPlatform::Files::ReplaceFileAtomically(empty, nothing.data(), nothing.size(), nullptr);
    double host = 0, run = 0, base = 0;
    for (auto _ : state) {
        base = PeakMemory(Tolv("show", empty));
        host = PeakMemory(Tolv("show", file));
        run = PeakMemory(Tolv("run", file));
        if (base <= 0 || host <= 0 || run <= 0) {
            state.SkipWithError("a command failed");
            break;
        }
    }
    const double size = static_cast<double>(fs::file_size(file));
    state.counters["file_MiB"] = size / (1024 * 1024);
    state.counters["host_over_file"] = (host - base) / size;
    state.counters["run_over_file"] = (run - base) / size;
    state.counters["run_bytes_per_entry"] = (run - base) / static_cast<double>(n);
}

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
BENCHMARK(BM_TolvRunEnciphered)->Unit(benchmark::kMillisecond)->Iterations(3);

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
// Each size n = 10^2..10^6 with enough iterations that no size is timed by
// a single (first) one; the time is per iteration, as each measured it.
void RegisterBySize(const char* name, void (*function)(benchmark::State&), bool manualTime) {
    for (std::int64_t n = 100; n <= 1000000; n *= 10) {
        const std::int64_t iterations = n >= 1000000 ? 3 : n >= 100000 ? 5 : 20;
        auto* b = benchmark::RegisterBenchmark(name, function)->Arg(n)->Iterations(iterations);
        b->Unit(benchmark::kMillisecond);
        if (manualTime) b->UseManualTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RegisterBySize("BM_NodeLoadSave", BM_NodeLoadSave, false);
    RegisterBySize("BM_NodeRepeatedLoad", BM_NodeRepeatedLoad, true);
    RegisterBySize("BM_TolvRun", BM_TolvRun, false);
    for (std::int64_t n = 10000; n <= 1000000; n *= 10) {
        for (const auto& [name, function] :
             {std::make_pair("BM_TolvShow", BM_TolvShow), std::make_pair("BM_TolvRunEscaped", BM_TolvRunEscaped),
              std::make_pair("BM_TolvShowEscaped", BM_TolvShowEscaped)}) {
            benchmark::RegisterBenchmark(name, function)
                ->Arg(n)
                ->Iterations(n >= 1000000 ? 3 : 5)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (std::int64_t n = 10000; n <= 10000000; n *= 10) {
        for (Family family : {Family::kPairs, Family::kEmptyTexts, Family::kZeros, Family::kEntries,
                              Family::kListEntries, Family::kEscapedPairs, Family::kEscapedEntries}) {
            // A 1 GB node file or 360 MB of entries: the lists alone.
            if (n > 1000000 && family != Family::kEmptyTexts && family != Family::kZeros) continue;
            benchmark::RegisterBenchmark("BM_PeakMemory", BM_PeakMemory)
                ->Args({n, static_cast<std::int64_t>(family)})
                ->Iterations(1);
        }
    }
    // Last: it fits what the others measured.
    benchmark::RegisterBenchmark("BM_FittedExponents", BM_FittedExponents)->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(Folder(), ignored);
    return 0;
}
