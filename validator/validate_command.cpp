#include "validator/validate_command.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/terminal_text.h"

#include "platform/child_process.h"
#include "platform/files.h"
#include "validator/module_file.h"
#include "validator/validation.h"

namespace TolvValidate {

namespace {

// Lines of a check's process that the validator reads; anything else the
// module prints is passed through to stderr.
constexpr const char kResultMark[] = "@tolv-validate:result ";
constexpr const char kTraceMark[] = "@tolv-validate:trace ";

struct Outcome {
    std::string module;
    const TestInfo* test = nullptr;
    Verdict verdict = Verdict::kPassed;
    std::string reason;
    std::vector<std::string> trace;
    double seconds = 0;
};

// Module paths, check reasons and a child's output come from outside:
// through the one cleaner on their way to the terminal.
using TolvPlatform::TerminalLine;

void PrintError(const std::string& message) {
    std::fprintf(stderr, "tolv: %s\n", TolvPlatform::MessageLine(message).c_str());
}

std::string ExitDescription(int code) {
#if defined(_WIN32)
    const unsigned value = static_cast<unsigned>(code);
    if (value >= 0xC0000000u) {
        char text[64];
        std::snprintf(text, sizeof text, "ended by exception 0x%08X%s", value,
                      value == 0xC0000005u   ? " (access violation)"
                      : value == 0xC00000FDu ? " (stack overflow)"
                                             : "");
        return text;
    }
    if (code == 3) return "ended with exit code 3 (abort or an uncaught exception)";
#else
    if (code > 128 && code < 128 + 65) {
        const int signal = code - 128;
        const char* name = signal == 6    ? " (SIGABRT)"
                           : signal == 11 ? " (SIGSEGV)"
                           : signal == 9  ? " (SIGKILL)"
                           : signal == 7  ? " (SIGBUS)"
                           : signal == 8  ? " (SIGFPE)"
                                          : "";
        return "ended by signal " + std::to_string(signal) + name;
    }
#endif
    return "ended with exit code " + std::to_string(code);
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// A check run here that must end at once (a node holds one of its
// threads): its verdict is printed and the validator stops.
void ReportAbandonedHere(TestRun& run) {
    std::fprintf(stdout, "failed  %s: %s\n", TerminalLine(run.Name()).c_str(), TerminalLine(run.Reason()).c_str());
    std::fprintf(stderr,
                 "tolv: stopping: a node holds a thread of the check; without --in-process the "
                 "other checks go on\n");
    std::fflush(stdout);
}

// Runs one check here, in this process.
Outcome RunHere(const std::string& module, const TestInfo& test, const ValidateOptions& options) {
    TestRun::SetAbandonHook(ReportAbandonedHere);
    Outcome outcome;
    outcome.module = module;
    outcome.test = &test;
    const auto start = std::chrono::steady_clock::now();
    {
        TestRun run(module, test.name, options.seed);
        try {
            test.run(run);
        } catch (const std::exception& e) {
            run.Fail(std::string("an exception escaped: ") + e.what());
        } catch (...) {
            run.Fail("an exception escaped from the node");
        }
        outcome.verdict = run.Result();
        outcome.reason = run.Reason();
        if (options.trace) {
            for (const CallEntry& entry : run.Log().Entries()) outcome.trace.push_back(CallLog::Describe(entry));
        }
    }  // the module is unloaded here: a crash at unload fails the check too
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

// The child side of --child: one check, its trace and its verdict as lines.
bool childTrace = false;

void ReportChild(TestRun& run) {
    if (childTrace) {
        for (const CallEntry& entry : run.Log().Entries()) {
            std::printf("%s%s\n", kTraceMark, CallLog::Describe(entry).c_str());
        }
    }
    std::string reason = run.Reason();
    for (char& c : reason) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::printf("%s%s %s\n", kResultMark, VerdictName(run.Result()), reason.c_str());
    std::fflush(stdout);
}

int RunChild(const ValidateOptions& options) {
    const TestInfo* test = nullptr;
    for (const TestInfo& info : AllTests()) {
        if (options.child == info.name) test = &info;
    }
    if (test == nullptr || options.modules.size() != 1) {
        PrintError("--child needs one module and the name of a check");
        return kExitUsage;
    }
    childTrace = options.trace;
    TestRun::SetAbandonHook(ReportChild);
    std::vector<std::string> trace;
    Verdict verdict;
    std::string reason;
    {
        TestRun run(options.modules.front(), test->name, options.seed);
        try {
            test->run(run);
        } catch (const std::exception& e) {
            run.Fail(std::string("an exception escaped: ") + e.what());
        } catch (...) {
            run.Fail("an exception escaped from the node");
        }
        TestRun::SetAbandonHook(nullptr);
        if (options.trace) {
            for (const CallEntry& entry : run.Log().Entries()) trace.push_back(CallLog::Describe(entry));
        }
        verdict = run.Result();
        reason = run.Reason();
    }
    for (const std::string& line : trace) std::printf("%s%s\n", kTraceMark, line.c_str());
    for (char& c : reason) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::printf("%s%s %s\n", kResultMark, VerdictName(verdict), reason.c_str());
    std::fflush(stdout);
    return 0;
}

// Runs one check in a process of its own.
Outcome RunIsolated(const std::string& self, const std::string& module, const TestInfo& test,
                    const ValidateOptions& options) {
    Outcome outcome;
    outcome.module = module;
    outcome.test = &test;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> arguments = {"validate", module,   "--child",
                                          test.name,  "--seed", std::to_string(options.seed)};
    if (options.trace) arguments.push_back("--trace");
    std::string error;
    std::unique_ptr<TolvPlatform::ChildProcess> child = TolvPlatform::ChildProcess::Start(self, arguments, &error);
    if (!child) {
        outcome.verdict = Verdict::kFailed;
        outcome.reason = "cannot start the check's process: " + error;
        return outcome;
    }
    child->CloseInput();
    const auto deadline = start + std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds * 1000));
    bool answered = false;
    bool timedOut = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        std::string line;
        const auto result = child->ReadLine(line, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (result == TolvPlatform::ChildProcess::ReadResult::kTimeout) {
            timedOut = true;
            break;
        }
        if (result == TolvPlatform::ChildProcess::ReadResult::kClosed) break;
        if (line.compare(0, sizeof kTraceMark - 1, kTraceMark) == 0) {
            outcome.trace.push_back(line.substr(sizeof kTraceMark - 1));
        } else if (line.compare(0, sizeof kResultMark - 1, kResultMark) == 0) {
            const std::string rest = line.substr(sizeof kResultMark - 1);
            const std::size_t space = rest.find(' ');
            const std::string word = rest.substr(0, space);
            outcome.reason = space == std::string::npos ? "" : rest.substr(space + 1);
            outcome.verdict = word == "passed"    ? Verdict::kPassed
                              : word == "skipped" ? Verdict::kSkipped
                                                  : Verdict::kFailed;
            answered = true;
        } else {
            std::fprintf(stderr, "%s: %s: %s\n", TerminalLine(module).c_str(), test.name,
                         TolvPlatform::MessageLine(line).c_str());
        }
    }
    int code = 0;
    if (timedOut) {
        child->Kill();
        child->Wait(2000, code);
        outcome.verdict = Verdict::kFailed;
        outcome.reason = "no answer in " + SecondsText(options.timeoutSeconds) + " s";
    } else if (!child->Wait(2000, code)) {
        child->Kill();
        child->Wait(2000, code);
        outcome.verdict = Verdict::kFailed;
        outcome.reason = "the check's process did not end after its output closed";
    } else if (!answered) {
        outcome.verdict = Verdict::kFailed;
        outcome.reason = "the check's process " + ExitDescription(code) + " before it gave a verdict";
    } else if (code != 0 && outcome.verdict != Verdict::kFailed) {
        outcome.verdict = Verdict::kFailed;
        outcome.reason = "the check's process " + ExitDescription(code) + " after the check (unloading the module)";
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void DefineValidateOptions(CLI::App& command, ValidateOptions& o) {
    command.footer(
        "Loads each module file and drives its nodes through their whole life as a strict host would, each check "
        "in a process of its own. Exit status 0: nothing failed; 1: a check failed; 2: a wrong command line or a "
        "file that is no module.");
    command.add_option("MODULE_FILE", o.modules, "Module files to validate (.so or .dll)");
    command.add_flag(
        "--list", o.list,
        "Name and describe every check, then stop ([Brimvale]: runs only for a module registering that type)");
    command.add_option("--filter", o.filter, "Run only the checks whose name matches this regular expression");
    command.add_flag("--only-failed", o.onlyFailed, "Print only the failed checks and the closing line");
    command.add_option("--json", o.json, "Also write the results as a JSON document to FILE (- for stdout)");
    command.add_flag("--trace", o.trace, "Print every call between the host objects and the node, per check");
    command.add_flag("--in-process", o.inProcess,
                     "Run the checks in this process, one after the other (for a debugger)");
    command.add_option_function<std::uint64_t>(
        "--seed",
        [&o](const std::uint64_t& seed) {
            o.seed = seed;
            o.seedGiven = true;
        },
        "Seed of the randomised checks (default: chosen and printed)");
    // Bounded: the deadline is computed in milliseconds.
    command.add_option("--timeout", o.timeoutSeconds, "Seconds a check may take before it fails (default 10)")
        ->check(CLI::PositiveNumber)
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                double value = 0;
                if (CLI::detail::lexical_cast(text, value) && value > 0 && value <= 86400) return std::string();
                return "a number of seconds from 0 to 86400 is needed, not " + TolvPlatform::BoundedText(text, 40);
            },
            "SECONDS"));
    command.add_option("--jobs,-j", o.jobs, "Checks run at once (default: one per processor)")
        ->check(CLI::Range(1, 256));
    command.add_option("--child", o.child, "Internal: run one check and report it on stdout")->group("");
}

int RunValidate(ValidateOptions options) {
    if (!options.child.empty()) return RunChild(options);

    std::regex filter;
    if (!options.filter.empty()) {
        try {
            filter = std::regex(options.filter, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            PrintError("--filter " + options.filter + ": not a regular expression (" + e.what() + ")");
            return kExitUsage;
        }
    }
    std::vector<const TestInfo*> selected;
    for (const TestInfo& test : AllTests()) {
        if (options.filter.empty() || std::regex_search(test.name, filter)) selected.push_back(&test);
    }
    if (options.list) {
        for (const TestInfo* test : selected) {
            std::printf("%-36s %s%s\n", test->name, test->brimvaleOnly ? "[Brimvale] " : "", test->description);
        }
        return kExitPassed;
    }
    if (options.modules.empty()) {
        PrintError("validate: no MODULE_FILE given (see --help)");
        return kExitUsage;
    }
    if (selected.empty()) {
        PrintError("--filter " + options.filter + ": no check matches");
        return kExitUsage;
    }
    for (std::string& module : options.modules) {
        // A bare file name is the file in the current folder, not a name for
        // the loader's search.
        if (module.find_first_of("/\\") == std::string::npos) module = "./" + module;
        std::string bytes, error;
        if (!ReadModuleFile(module, bytes, error)) {
            PrintError(module + ": " + error);
            return kExitUsage;
        }
        if (FormatOf(bytes) == ModuleFormat::kUnknown) {
            PrintError(module + ": not a module (neither an ELF nor a PE file)");
            return kExitUsage;
        }
    }
    if (!options.seedGiven) {
        options.seed =
            static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007u;
    }
    const std::string self = TolvPlatform::Files::ExecutablePath();
    if (!options.inProcess && self.empty()) {
        PrintError(
            "validate: cannot find this program's own file to run the checks in processes of their own; "
            "use --in-process");
        return kExitUsage;
    }
    int jobs = options.jobs > 0 ? options.jobs : static_cast<int>(std::thread::hardware_concurrency());
    if (jobs < 1) jobs = 1;
    if (options.inProcess) jobs = 1;

    struct Item {
        std::string module;
        const TestInfo* test;
    };
    std::vector<Item> items;
    for (const std::string& module : options.modules) {
        for (const TestInfo* test : selected) items.push_back(Item{module, test});
    }
    if (static_cast<std::size_t>(jobs) > items.size()) jobs = static_cast<int>(items.size());
    std::fprintf(stderr, "tolv: validating %zu module%s with %zu check%s, seed %llu, %d job%s%s\n",
                 options.modules.size(), options.modules.size() == 1 ? "" : "s", selected.size(),
                 selected.size() == 1 ? "" : "s", static_cast<unsigned long long>(options.seed), jobs,
                 jobs == 1 ? "" : "s", options.inProcess ? " in this process" : "");

    std::vector<Outcome> outcomes(items.size());
    std::mutex printLock;
    std::size_t done = 0;
    int counts[3] = {0, 0, 0};
    const bool jsonToStdout = options.json == "-";
    FILE* out = jsonToStdout ? stderr : stdout;
    const bool several = options.modules.size() > 1;
    const bool progressShown = TolvPlatform::Files::StandardErrorIsTerminal();
    auto report = [&](const Outcome& o) {
        std::lock_guard<std::mutex> hold(printLock);
        ++done;
        ++counts[static_cast<int>(o.verdict)];
        if (options.onlyFailed && o.verdict != Verdict::kFailed) {
            // Progress for a person watching; a log gets only the results.
            if (progressShown) std::fprintf(stderr, "[%zu/%zu]\r", done, items.size());
            return;
        }
        std::string line = "[" + std::to_string(done) + "/" + std::to_string(items.size()) + "] " +
                           VerdictName(o.verdict) + "  " + (several ? BaseName(o.module) + ": " : "") + o.test->name;
        if (o.verdict != Verdict::kPassed) line += ": " + o.reason;
        if (o.verdict == Verdict::kFailed) line += " (seed " + std::to_string(options.seed) + ")";
        std::fprintf(out, "%s\n", TerminalLine(line).c_str());
        for (const std::string& call : o.trace) std::fprintf(out, "    %s\n", TerminalLine(call).c_str());
        std::fflush(out);
    };

    const auto start = std::chrono::steady_clock::now();
    if (options.inProcess) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            outcomes[i] = RunHere(items[i].module, *items[i].test, options);
            report(outcomes[i]);
        }
    } else {
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (int j = 0; j < jobs; ++j) {
            workers.emplace_back([&] {
                for (std::size_t i = next++; i < items.size(); i = next++) {
                    outcomes[i] = RunIsolated(self, items[i].module, *items[i].test, options);
                    report(outcomes[i]);
                }
            });
        }
        for (std::thread& worker : workers) worker.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!options.json.empty()) {
        nlohmann::json document;
        document["seed"] = options.seed;
        document["seconds"] = seconds;
        document["passed"] = counts[0];
        document["failed"] = counts[1];
        document["skipped"] = counts[2];
        nlohmann::json tests = nlohmann::json::array();
        for (const Outcome& o : outcomes) {
            nlohmann::json entry;
            entry["module"] = o.module;
            entry["name"] = o.test->name;
            entry["brimvale_only"] = o.test->brimvaleOnly;
            entry["result"] = VerdictName(o.verdict);
            entry["reason"] = o.reason;
            entry["seconds"] = o.seconds;
            if (options.trace) entry["trace"] = o.trace;
            tests.push_back(entry);
        }
        document["tests"] = tests;
        // Texts from a module may hold any bytes: replaced, never a throw.
        const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        if (jsonToStdout) {
            std::fwrite(text.data(), 1, text.size(), stdout);
        } else {
            std::string error;
            if (!TolvPlatform::Files::ReplaceFileAtomically(options.json, text.data(), text.size(), &error)) {
                PrintError(options.json + ": cannot write the JSON document: " + error);
                return kExitFailed;
            }
        }
    }
    std::fprintf(out, "%d passed, %d failed, %d skipped\n", counts[0], counts[1], counts[2]);
    return counts[1] > 0 ? kExitFailed : kExitPassed;
}

}  // namespace TolvValidate
