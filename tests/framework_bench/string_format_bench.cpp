// String::Format against snprintf writing the same output into a buffer of
// the same size, for the formats the node uses most: a run's integer values
// ("%d"), the error key ("%s/%s/ErrorMsg") and a fixed-point number.
//
// Each iteration times a batch of Format calls and then a batch of snprintf
// calls on the same values, so both see the same machine load. Counters:
// format_ns and snprintf_ns (per call) and ratio (Format / snprintf).
// BM_HugeWidthOrPrecision: cases 0-3 are "%2147483647d", "%*d" with
// INT_MIN, "%.2147483647f" and "%.*e" with INT_MAX, each into 50 bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdio>

#include "framework/text_string.h"

namespace {

using TolvWorkFlow::String;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 256;

double Nanoseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::nano>(to - from).count();
}

// Runs format(out, i) as Format and as snprintf for i in one batch.
template <typename WithFormat, typename WithSnprintf>
void Compare(benchmark::State& state, WithFormat withFormat, WithSnprintf withSnprintf) {
    String out;
    char buffer[50];
    double formatNs = 0, snprintfNs = 0;
    int i = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int k = 0; k < kBatch; ++k) {
            withFormat(out, i + k);
            benchmark::DoNotOptimize(out.text);
        }
        const Clock::time_point middle = Clock::now();
        for (int k = 0; k < kBatch; ++k) {
            withSnprintf(buffer, sizeof buffer, i + k);
            benchmark::DoNotOptimize(buffer);
        }
        const Clock::time_point end = Clock::now();
        benchmark::ClobberMemory();
        formatNs += Nanoseconds(start, middle);
        snprintfNs += Nanoseconds(middle, end);
        i += kBatch;
    }
    const double calls = static_cast<double>(state.iterations()) * kBatch;
    state.counters["format_ns"] = formatNs / calls;
    state.counters["snprintf_ns"] = snprintfNs / calls;
    state.counters["ratio"] = snprintfNs > 0 ? formatNs / snprintfNs : 0;
    state.SetItemsProcessed(static_cast<std::int64_t>(calls) * 2);
}

void BM_Integer(benchmark::State& state) {
    Compare(
        state, [](String& out, int i) { out.Format("%d", 100000 + i); },
        [](char* buffer, std::size_t size, int i) { std::snprintf(buffer, size, "%d", 100000 + i); });
}
BENCHMARK(BM_Integer);

const char* const kNames[] = {"Brimvale", "Welcome screen", "Greeting", "Start"};

void BM_ErrorKey(benchmark::State& state) {
    Compare(
        state, [](String& out, int i) { out.Format("%s/%s/ErrorMsg", "Brimvale", kNames[i & 3]); },
        [](char* buffer, std::size_t size, int i) {
            std::snprintf(buffer, size, "%s/%s/ErrorMsg", "Brimvale", kNames[i & 3]);
        });
}
BENCHMARK(BM_ErrorKey);

void BM_Fixed(benchmark::State& state) {
    Compare(
        state, [](String& out, int i) { out.Format("%.3f", 3.14159 + i * 0.001); },
        [](char* buffer, std::size_t size, int i) { std::snprintf(buffer, size, "%.3f", 3.14159 + i * 0.001); });
}
BENCHMARK(BM_Fixed);

// Widths and precisions far past a 50-byte block (where the estimate wraps or
// does not see them) cost about what the block's 49 characters cost.
void BM_HugeWidthOrPrecision(benchmark::State& state) {
    String out;
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0: out.Format("%2147483647d", 7); break;
        case 1: out.Format("%*d", INT_MIN, 7); break;
        case 2: out.Format("%.2147483647f", 1.5); break;
        default: out.Format("%.*e", INT_MAX, 1.0); break;
        }
        benchmark::DoNotOptimize(out.text);
    }
}
BENCHMARK(BM_HugeWidthOrPrecision)->ArgName("case")->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
