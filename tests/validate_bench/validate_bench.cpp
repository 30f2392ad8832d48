// A full validation of Brimvale, as a user runs it: `tolv validate` in a
// process of its own, every check in a child process, --jobs as given. The
// targets: at most 10 s on Linux, 30 s under Wine, the quick level 2 s on
// Linux. The Wine figure runs tolv.exe on the
// real Brimvale.dll through the Wine runner; it is skipped when no Windows
// tree is built.
//
// Counters: checks (run per validation), exit (the validator's exit status:
// 0 when every check passed, 1 when one failed; the time counts either way).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/files.h"

namespace {

// Runs program with arguments to its end; the exit status, or -1 when it
// cannot be started. Counts the result lines it prints.
int RunToEnd(const std::string& program, const std::vector<std::string>& arguments, int& results, std::string& error) {
    auto child = TolvPlatform::ChildProcess::Start(program, arguments, &error);
    if (!child) return -1;
    child->CloseInput();
    std::string line;
    results = 0;
    while (child->ReadLine(line, -1) == TolvPlatform::ChildProcess::ReadResult::kLine) {
        if (line.size() > 1 && line[0] == '[' && line.find("] ") != std::string::npos) ++results;
    }
    int code = -1;
    child->Wait(-1, code);
    return code;
}

void Validate(benchmark::State& state, const std::string& program, const std::vector<std::string>& arguments) {
    int code = 0, checks = 0;
    for (auto _ : state) {
        std::string error;
        code = RunToEnd(program, arguments, checks, error);
        if (code < 0 || code > 1) {
            state.SkipWithError(
                ("the validator could not run: " + (error.empty() ? "exit status " + std::to_string(code) : error))
                    .c_str());
            return;
        }
    }
    state.counters["checks"] = checks;
    state.counters["exit"] = code;
}

void BM_ValidateBrimvaleLinux(benchmark::State& state) {
    Validate(state, TOLV_VALIDATOR, {"validate", TOLV_MODULE, "--seed", "1", "--jobs", std::to_string(state.range(0))});
}
BENCHMARK(BM_ValidateBrimvaleLinux)->Arg(1)->Arg(4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The quick level, as a commit hook runs it; the target is under 2 s.
void BM_ValidateBrimvaleLinuxQuick(benchmark::State& state) {
    Validate(state, TOLV_VALIDATOR,
             {"validate", TOLV_MODULE, "--level", "quick", "--seed", "1", "--jobs", std::to_string(state.range(0))});
}
BENCHMARK(BM_ValidateBrimvaleLinuxQuick)->Arg(1)->Arg(4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_ValidateBrimvaleWine(benchmark::State& state) {
    const char* tree = std::getenv("TOLV_WINDOWS_BUILD");
    const std::string build = tree && *tree ? tree : TOLV_DEFAULT_WINDOWS_BUILD;
    const std::string tolv = build + "/bin/tolv.exe";
    const std::string module = build + "/bin/Brimvale.dll";
    if (!TolvPlatform::Files::Exists(tolv) || !TolvPlatform::Files::Exists(module)) {
        state.SkipWithError(("no Windows tree at " + build + " (build it with scripts/test-windows.sh)").c_str());
        return;
    }
    std::vector<std::string> arguments = {"--prefix", build + "/wine-prefix"};
    std::string dirs = TOLV_MINGW_DLL_DIRS;
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        arguments.push_back("--path");
        arguments.push_back(dirs.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& word :
         {tolv, std::string("validate"), module, std::string("--seed"), std::string("1"), std::string("--jobs")}) {
        arguments.push_back(word);
    }
    arguments.push_back(std::to_string(state.range(0)));
    Validate(state, TOLV_WINE_RUNNER, arguments);
}
BENCHMARK(BM_ValidateBrimvaleWine)->Arg(1)->Arg(4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
