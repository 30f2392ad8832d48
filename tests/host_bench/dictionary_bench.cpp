// SaveState + LoadState of a 10,000-pair node configuration, plain and
// enciphered, against nlohmann-json's dump + parse of the same document (and,
// for the saves and loads, the same durable save and a read of the file).
// "ratio" counters compare both in the same iterations; the Argon2id cost
// is measured on its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/json_dictionary.h"
#include "host/read_limits.h"
#include "host/state_cipher.h"
#include "platform/files.h"

namespace {

using TolvHost::CipherSettings;
using TolvHost::JsonDictionary;
using TolvHost::Ownership;
using TolvWorkFlow::IntArray;
using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;

constexpr int kPairs = 10000;

void FillConfiguration(JsonDictionary& d) {
    StringArray names(kPairs, 30), values(kPairs, 30);
    IntArray nameFlags(kPairs, 30), valueFlags(kPairs, 30);
    for (int i = 0; i < kPairs; ++i) {
        names.Append(String(("screen.variable" + std::to_string(i)).c_str()));
        values.Append(String(("a value of moderate length, number " + std::to_string(i)).c_str()));
        nameFlags.Append(i % 7 == 0);
        valueFlags.Append(i % 3 == 0);
    }
    d.SetString(String("/WorkNodes/Brimvale/InstanceName"), String("Benchmark"));
    d.SetStringList(String("/WorkNodes/Brimvale/FlashVariable"), names);
    d.SetIntList(String("/WorkNodes/Brimvale/FlashVariableInDict"), nameFlags);
    d.SetStringList(String("/WorkNodes/Brimvale/Value"), values);
    d.SetIntList(String("/WorkNodes/Brimvale/ValueInDict"), valueFlags);
}

std::string BenchFile(const char* name) {
    // The process's own name: benchmarks of other trees may run beside it.
    return TolvPlatform::Files::TempDirectory() + "/tolv-bench-" + std::to_string(::getpid()) + "-" + name + ".json";
}

// The document the dictionary writes, as nlohmann-json holds it.
nlohmann::ordered_json Document() {
    JsonDictionary d(nullptr, Ownership::kMade);
    FillConfiguration(d);
    std::string text;
    JsonDictionary::EncodeDocument(d.AllEntries(), text, nullptr);
    return nlohmann::ordered_json::parse(text);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_NlohmannDumpParse(benchmark::State& state) {
    const nlohmann::ordered_json document = Document();
    for (auto _ : state) {
        std::string text = document.dump(2);
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    }
}
BENCHMARK(BM_NlohmannDumpParse)->Unit(benchmark::kMillisecond);

// nlohmann-json's own dump + parse of document, the yardstick.
double NlohmannDumpParseSeconds(const nlohmann::ordered_json& document) {
    const auto start = std::chrono::steady_clock::now();
    std::string plain = document.dump(2);
    benchmark::DoNotOptimize(nlohmann::json::parse(plain));
    return Seconds(start);
}

// Encode + decode only: the dictionary's own cost over nlohmann-json's.
void BM_DictionaryEncodeDecode(benchmark::State& state) {
    JsonDictionary d(nullptr, Ownership::kMade);
    FillConfiguration(d);
    const nlohmann::ordered_json document = Document();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string text;
        JsonDictionary::EncodeDocument(d.AllEntries(), text, nullptr);
        JsonDictionary::Entries entries;
        JsonDictionary::DecodeDocument(text, entries, nullptr);
        ours += Seconds(start);
        theirs += NlohmannDumpParseSeconds(document);
    }
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_DictionaryEncodeDecode)->Unit(benchmark::kMillisecond);

// nlohmann-json's dump of document into the same durable save the
// dictionary makes, then its read and parse of the file.
double NlohmannSaveLoadSeconds(const nlohmann::ordered_json& document, const std::string& file) {
    const auto start = std::chrono::steady_clock::now();
    const std::string plain = document.dump(2);
    TolvPlatform::Files::ReplaceFileAtomically(file, plain.data(), plain.size(), nullptr);
    std::string text;
    TolvPlatform::Files::ReadRegularFile(file, TolvHost::ReadLimits::kDictionaryFile, text, nullptr);
    benchmark::DoNotOptimize(nlohmann::json::parse(text));
    return Seconds(start);
}

// SaveState + LoadState of d into loaded through a file (flushed to disk),
// timed against nlohmann-json's dump, the same durable save, a read and a
// parse of the same document.
void MeasureSaveLoad(benchmark::State& state, JsonDictionary& d, JsonDictionary& loaded, const char* name) {
    const String file(BenchFile(name).c_str());
    const std::string theirFile = BenchFile((std::string(name) + "-nlohmann").c_str());
    const nlohmann::ordered_json document = Document();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!d.SaveState(file) || !loaded.LoadState(file)) state.SkipWithError("save or load failed");
        ours += Seconds(start);
        theirs += NlohmannSaveLoadSeconds(document, theirFile);
    }
    std::filesystem::remove(theirFile);
    state.counters["ratio"] = ours / theirs;
    std::filesystem::remove(file.text);
}

void BM_DictionarySaveLoadPlain(benchmark::State& state) {
    JsonDictionary d(nullptr, Ownership::kMade), loaded(nullptr, Ownership::kMade);
    FillConfiguration(d);
    MeasureSaveLoad(state, d, loaded, "plain");
}
BENCHMARK(BM_DictionarySaveLoadPlain)->Unit(benchmark::kMillisecond);

// Enciphered, at the smallest Argon2id cost so that the cipher itself shows;
// the derivation at real cost is BM_Argon2idDerivation.
void BM_DictionarySaveLoadEnciphered(benchmark::State& state) {
    JsonDictionary d(nullptr, Ownership::kMade, CipherSettings::Minimum());
    JsonDictionary loaded(nullptr, Ownership::kMade, CipherSettings::Minimum());
    FillConfiguration(d);
    d.SetEncryptionKey(String("benchmark key"));
    loaded.SetEncryptionKey(String("benchmark key"));
    MeasureSaveLoad(state, d, loaded, "sealed");
}
BENCHMARK(BM_DictionarySaveLoadEnciphered)->Unit(benchmark::kMillisecond);

// One key derivation (each save and each load of an enciphered file costs
// one): arg 0 = smallest cost, 1 = the default INTERACTIVE cost.
void BM_Argon2idDerivation(benchmark::State& state) {
    const CipherSettings settings = state.range(0) == 0 ? CipherSettings::Minimum() : CipherSettings::Interactive();
    TolvHost::SecretKey key;
    key.Assign("benchmark key", 13);
    for (auto _ : state) {
        std::string envelope;
        TolvHost::SealDocument("{}", key, settings, envelope, nullptr);  // the derivation dominates
        benchmark::DoNotOptimize(envelope);
    }
    state.counters["opslimit"] = static_cast<double>(settings.opsLimit);
    state.counters["memlimit_MiB"] = static_cast<double>(settings.memLimit) / (1024 * 1024);
}
BENCHMARK(BM_Argon2idDerivation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
