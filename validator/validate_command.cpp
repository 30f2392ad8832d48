/*
 * Runs checks against module files and turns their verdicts into printed lines, an optional JSON
 * document and an exit status. RunValidate settles the options, lists one item per round, module
 * and check, and lets worker threads take them. RunIsolated starts this same program with --child,
 * where RunChild runs one check through RunCheck and streams its calls and verdict back. With
 * --in-process, RunHere calls RunCheck directly instead. The channel, its token and the hooks on
 * Check are process-wide, so one process runs one check at a time.
 */
#include "validator/validate_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/terminal_text.h"

#include "platform/child_process.h"
#include "platform/files.h"
#include "validator/command_line.h"
#include "validator/module_file.h"
#include "validator/validation.h"

namespace TolvValidate {

namespace {

// A check's process reports through a channel of its own, never through
// its stdout or stderr, which belong to the module under test: the channel
// is a pipe named only to that process, in an environment variable taken
// before the module loads, and each line starts with a token made afresh
// for each run. Lines: "TOKEN loaded", "TOKEN trace CALL", "TOKEN result
// VERDICT REASON".
constexpr const char kChannelVariable[] = "TOLV_VALIDATE_CHANNEL";
constexpr const char kTokenVariable[] = "TOLV_VALIDATE_TOKEN";
// The longest line read from a check's process; the module's longer lines
// are dropped with a note, never held whole.
constexpr std::size_t kLineLimit = 64 * 1024;
// What of the module's own output is shown per check.
constexpr std::size_t kShownOutputBytes = 64 * 1024;
// The calls kept for a failure's message.
constexpr std::size_t kLastCalls = 5;
// The most read of an exclusions file.
constexpr TolvPlatform::Files::SizeLimit kExclusionsLimit{1024 * 1024, "an exclusions file"};
// The most of an exclusion's reason (the user's own words) a verdict shows.
constexpr std::size_t kExclusionReasonBytes = 300;
// How long a check's process may take to end after its verdict.
constexpr int kExitGraceMs = 2000;

// The result of one item. module and check have to be set on every path, also for items that are
// excluded or not run, because the report and the JSON loop read check without a null test.
struct Outcome {
    std::string module;
    const CheckInfo* check = nullptr;
    Verdict verdict = Verdict::kPassed;
    std::string reason;
    std::vector<std::string> trace;
    double seconds = 0;
    bool loadHung = false;  // no answer, and the module's load never returned
};

// Module paths, check reasons and a child's output come from outside:
// through the one cleaner on their way to the terminal.
using TolvPlatform::TerminalLine;

void PrintError(const std::string& message) {
    std::fprintf(stderr, "tolv: %s\n", TolvCommandLine::MessageText(message).c_str());
}

// Puts the code from ChildProcess::Wait into words for a failure's reason. Windows gives an
// unhandled exception as a large status value; elsewhere 128 plus a signal number is read as an
// end by that signal.
std::string ExitDescription(int code) {
#if defined(_WIN32)
    // Unsigned, because such a status is negative as an int: -1073741819 becomes 0xC0000005, which
    // passes the test below and is named an access violation.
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
    // Signals 1 to 64 lie between the bounds: 139 gives 139 - 128 = 11, SIGSEGV, while 193 falls
    // through to the plain exit code.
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
    // %g leaves out trailing zeros, so 10 prints as 10 and 2.5 as 2.5.
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// What running one check gives, in this process or in a check's process.
struct CheckRun {
    Verdict verdict = Verdict::kPassed;
    std::string reason;
    std::vector<std::string> trace;  // when asked for
};

// Runs one check on module in this process: the one body of running a
// check, whether the validator runs it here or in a check's process. A
// check that must end at once (a node holds one of its threads) is reported
// through abandoned before the process ends; sink, when set, gets each call
// as it is recorded. The module is unloaded before this returns, so a crash
// at unload happens within.
CheckRun RunCheck(const std::string& module, const CheckInfo& info, std::uint64_t seed, bool trace,
                  void (*abandoned)(Check&), std::function<void(const CallEntry&)> sink) {
    CheckRun run;
    // The hook belongs to the class and not to one check, so it is set before the check exists and
    // taken back once the check's body has returned.
    Check::SetAbandonHook(abandoned);
    {
        Check check(module, info.name, seed);
        // Set before info.run, so the calls of the check's body are streamed from the first one
        // on. RunHere passes no sink and reads the log afterwards.
        if (sink) check.Log().SetSink(std::move(sink));
        // An exception leaving the check's body becomes a failed verdict instead of ending the
        // process without one. The second handler takes what does not derive from std::exception.
        try {
            info.run(check);
        } catch (const std::exception& e) {
            check.Fail(std::string("an exception escaped: ") + e.what());
        } catch (...) {
            check.Fail("an exception escaped from the node");
        }
        Check::SetAbandonHook(nullptr);
        // Copied while the check still lives: its verdict, reason and log go with it at the end of
        // this block.
        run.verdict = check.Result();
        run.reason = check.Reason();
        if (trace) {
            for (const CallEntry& entry : check.Log().Entries()) run.trace.push_back(CallLog::Describe(entry));
        }
    }
    return run;
}

// In this process: the verdict of a check that must end at once is printed
// and the validator stops.
void ReportAbandonedHere(Check& check) {
    std::fprintf(stdout, "failed  %s: %s\n", TerminalLine(check.Name()).c_str(), TerminalLine(check.Reason()).c_str());
    std::fprintf(stderr,
                 "tolv: stopping: a node holds a thread of the check; without --in-process the "
                 "other checks go on\n");
    // Flushed by hand, since a process that ends abruptly loses what stdout still buffers.
    std::fflush(stdout);
}

Outcome RunHere(const std::string& module, const CheckInfo& info, const ValidateOptions& options) {
    Outcome outcome;
    outcome.module = module;
    outcome.check = &info;
    // Loading and unloading happen inside RunCheck, so both count in the seconds.
    const auto start = std::chrono::steady_clock::now();
    CheckRun run = RunCheck(module, info, options.seed, options.trace, ReportAbandonedHere, nullptr);
    outcome.verdict = run.verdict;
    outcome.reason = std::move(run.reason);
    outcome.trace = std::move(run.trace);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

// The child side of --child: one check, its calls streamed and its verdict
// given through the report channel.
std::unique_ptr<TolvPlatform::ReportChannel> channel;
// Kept at namespace scope with the channel because the loaded and abandon hooks are plain
// functions, with no captured state to reach them through.
std::string channelToken;

// Writes one protocol line: the token, the kind, then the text if there is one. Without a channel
// it does nothing.
void Send(const std::string& kind, const std::string& text) {
    if (!channel) return;
    std::string line = channelToken + " " + kind;
    if (!text.empty()) line += " " + text;
    // One message must stay one line. A line break inside a reason would start a second line
    // without the token, which RunIsolated counts as not the check's own and fails the check for.
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    // The parent reads with the same limit and counts a longer line as not the check's own.
    // Cutting at 65536 bytes loses only the end of the text; the token and kind stand at the
    // front.
    if (line.size() > kLineLimit) line.resize(kLineLimit);
    channel->WriteLine(line);
}

void SendLoaded() { Send("loaded", ""); }

// The abandon hook of the child: it sends the verdict from inside the running check, as RunCheck
// does not get to return one then.
void SendVerdict(Check& check) { Send("result", std::string(VerdictName(check.Result())) + " " + check.Reason()); }

int RunChild(const ValidateOptions& options) {
    // Taken before anything of the module runs.
    channel = TolvPlatform::ReportChannel::Take(kChannelVariable);
    channelToken = TolvPlatform::TakeEnvironmentVariable(kTokenVariable);
    const CheckInfo* info = nullptr;
    // The name has to match exactly; for an unknown one info stays null and is turned away below.
    for (const CheckInfo& candidate : AllChecks()) {
        if (options.child == candidate.name) info = &candidate;
    }
    // Tested before any module code runs. Someone typing --child by hand has neither channel nor
    // token and gets the usage status.
    if (info == nullptr || options.modules.size() != 1 || !channel || channelToken.empty()) {
        PrintError("--child is for the validator's own use: it needs one module, a check and the report channel");
        return kExitUsage;
    }
    // The "loaded" line lets the parent tell a module that hangs while loading from a check that
    // hangs later.
    Check::SetLoadedHook(SendLoaded);
    // The parent's setting does not reach this process, which is why RunIsolated passes --profile
    // along and it is applied again here.
    Check::SetBrimvaleRequired(options.profile == "brimvale");
    // A crash at unload gives no verdict: it is sent after.
    const CheckRun run = RunCheck(options.modules.front(), *info, options.seed, false, SendVerdict,
                                  [](const CallEntry& entry) { Send("trace", CallLog::Describe(entry)); });
    Send("result", std::string(VerdictName(run.verdict)) + " " + run.reason);
    // From here on Send finds no channel and writes nothing, so the verdict stays the last line
    // sent through it.
    channel.reset();
    // Zero for a failed check too: the verdict travels on the channel, and the parent takes any
    // other status after a passing verdict as a failure of its own.
    return 0;
}

std::string BaseName(const std::string& path) {
    // Both separators count on every platform: "out\mod.dll" and "out/mod.dll" both give
    // "mod.dll". A path without one is returned whole.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomToken() {
    std::random_device device;
    std::string token;
    char hex[9];
    // Four draws of eight hex digits make a token of 32 characters; hex has a ninth byte for the
    // terminating null.
    for (int i = 0; i < 4; ++i) {
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(device()));
        token += hex;
    }
    return token;
}

// The memory a check's process may use, when the build allows a limit: the
// sanitizers reserve far more address space than they use.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryLimitApplies = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kMemoryLimitApplies = false;
#else
constexpr bool kMemoryLimitApplies = true;
#endif
#else
// For compilers that define neither the two macros above nor __has_feature.
constexpr bool kMemoryLimitApplies = true;
#endif

// Runs one check in a process of its own. Its verdict counts only from the
// report channel; the deadline is the wall clock's, whatever the process
// writes; at the end the process and all it started are killed.
Outcome RunIsolated(const std::string& self, const std::string& module, const CheckInfo& info,
                    const ValidateOptions& options) {
    Outcome outcome;
    outcome.module = module;
    outcome.check = &info;
    // Taken before the process is started, so its start-up counts towards the deadline and the
    // reported seconds.
    const auto start = std::chrono::steady_clock::now();
    // The child needs only what shapes the check itself. The timeout and the choice to print a
    // trace stay here: the child streams its calls in any case.
    std::vector<std::string> arguments = {"validate", module,   "--child",
                                          info.name,  "--seed", std::to_string(options.seed)};
    if (options.profile != "any") {
        arguments.push_back("--profile");
        arguments.push_back(options.profile);
    }
    const std::string token = RandomToken();
    TolvPlatform::ChildOptions childOptions;
    childOptions.reportVariable = kChannelVariable;
    childOptions.environment.emplace_back(kTokenVariable, token);
    // With stderr joined to stdout, the loop below can take kOutput as the module's own output and
    // the other stream as the report channel.
    childOptions.errorIntoOutput = true;
    // Kill and GroupStillRuns at the end work on this group, to reach processes the module started
    // as well.
    childOptions.ownGroup = true;
    // Widened before the shift: 2048 MiB is 2048 << 20 = 2147483648 bytes, one more than a 32-bit
    // int can hold.
    if (kMemoryLimitApplies) childOptions.memoryBytes = static_cast<std::uint64_t>(options.memoryLimitMiB) << 20;
    // Threads of a check may use several processors; the wall-clock
    // deadline comes first for a check that merely hangs.
    childOptions.cpuSeconds = static_cast<int>(options.timeoutSeconds * 4) + 1;
    std::string error;
    std::unique_ptr<TolvPlatform::ChildProcess> child =
        TolvPlatform::ChildProcess::Start(self, arguments, childOptions, &error);
    // A process that cannot start fails this one check; the other items still run.
    if (!child) {
        outcome.verdict = Verdict::kFailed;
        outcome.reason = "cannot start the check's process: " + error;
        return outcome;
    }
    child->SetLineLimit(kLineLimit);
    // A module that reads its standard input meets the end of it at once instead of waiting until
    // the deadline.
    child->CloseInput();
    // Counted in milliseconds so that fractions work: a timeout of 0.5 puts the deadline 500 ms
    // after start.
    const auto deadline = start + std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds * 1000));
    // Several checks may write to stderr at once, so each line of module output names its module
    // and check.
    const std::string prefix = TerminalLine(BaseName(module)) + ": " + info.name + ": ";
    bool answered = false;
    bool loaded = false;
    bool timedOut = false;
    bool exited = false;
    int code = 0;
    std::chrono::steady_clock::time_point exitedAt;
    std::size_t shown = 0;
    bool cutNoted = false;
    std::size_t forged = 0;
    std::deque<std::string> lastCalls;
    auto showOutput = [&](const std::string& text) {
        // The budget is tested before a line and charged after it, so the last line shown may run
        // past the limit. The note about the rest is printed once per check.
        if (shown >= kShownOutputBytes) {
            if (!cutNoted) std::fprintf(stderr, "%s(more output of the module not shown)\n", prefix.c_str());
            cutNoted = true;
            return;
        }
        const std::string line = TerminalLine(text);
        // Counts the cleaned text and its line break, without the prefix.
        shown += line.size() + 1;
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), line.c_str());
    };
    // Each turn looks at the process and the clock first, then waits briefly for one line. It is
    // left when the ended process has been drained, when both streams are closed after its end, or
    // when the deadline passes, with or without a verdict.
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // A wait of 0 ms only polls, so output can still be read while the process runs.
        if (!exited && child->Wait(0, code)) {
            exited = true;
            exitedAt = now;
        }
        // Once the process has ended, what it left behind may still hold
        // the pipes open: a short while to drain them, then no more.
        if (exited && now - exitedAt > std::chrono::milliseconds(200)) break;
        // The verdict is in but the process lingers past the deadline. This is not a timeout: the
        // code after the loop grants it kExitGraceMs more.
        if (answered && !exited && now - deadline > std::chrono::milliseconds(0)) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Applies only while no verdict has come; one that arrived in time is not turned into a
        // timeout later.
        if (left.count() <= 0 && !answered) {
            timedOut = true;
            break;
        }
        std::string line;
        TolvPlatform::ChildProcess::Stream from = TolvPlatform::ChildProcess::Stream::kOutput;
        // Between 0 and 50 ms, so a silent process cannot keep the loop from the clock: with 1200
        // ms left it waits 50, with 20 left it waits 20.
        const int slice = static_cast<int>(std::min<long long>(std::max<long long>(left.count(), 0), 50));
        const auto result = child->ReadAnyLine(line, from, answered ? 50 : slice);
        if (result == TolvPlatform::ChildProcess::ReadResult::kTimeout) continue;
        if (result == TolvPlatform::ChildProcess::ReadResult::kClosed) {
            if (exited) break;
            // Closed streams answer at once, so without this pause the loop would spin until the
            // process ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The module's output is only shown; nothing written there can set the verdict.
        if (from == TolvPlatform::ChildProcess::Stream::kOutput) {
            if (result == TolvPlatform::ChildProcess::ReadResult::kTooLong) {
                showOutput("(a line of more than " + std::to_string(kLineLimit) + " bytes, not shown)");
            } else {
                showOutput(line);
            }
            continue;
        }
        // The blank is part of the comparison, so the whole token has to match, not just its
        // beginning. Once a verdict is in, even a line with the right token is counted here and
        // cannot replace it.
        if (result == TolvPlatform::ChildProcess::ReadResult::kTooLong ||
            line.compare(0, token.size() + 1, token + " ") != 0 || answered) {
            ++forged;  // not the check's own line: the verdict is given once
            continue;
        }
        const std::string rest = line.substr(token.size() + 1);
        if (rest == "loaded") {
            loaded = true;
        } else if (rest.compare(0, 6, "trace ") == 0) {
            // The last calls are kept without --trace too, because a timeout or a crash quotes
            // them in its reason.
            const std::string call = rest.substr(6);
            if (options.trace) outcome.trace.push_back(call);
            lastCalls.push_back(call);
            if (lastCalls.size() > kLastCalls) lastCalls.pop_front();
        } else if (rest.compare(0, 7, "result ") == 0) {
            const std::string verdict = rest.substr(7);
            // "warning slow to stop" splits into the word "warning" and the reason "slow to stop".
            // Without a blank, the whole text is the word and the reason is empty. A word that is
            // none of the three below counts as failed.
            const std::size_t space = verdict.find(' ');
            const std::string word = verdict.substr(0, space);
            outcome.reason = space == std::string::npos ? "" : verdict.substr(space + 1);
            outcome.verdict = word == "passed"    ? Verdict::kPassed
                              : word == "skipped" ? Verdict::kSkipped
                              : word == "warning" ? Verdict::kWarning
                                                  : Verdict::kFailed;
            answered = true;
        }
    }
    if (!exited) {
        // After a timeout the process gets no further time; after a verdict it has 2000 ms to end
        // by itself.
        if (!child->Wait(timedOut ? 0 : kExitGraceMs, code)) {
            child->Kill();
            // Collects the killed process. exited stays false, so code is not used to judge the
            // check below.
            child->Wait(2000, code);
            // A timeout gets its own reason further down; this one is for a process that answered
            // and then stayed.
            if (!timedOut) {
                outcome.verdict = Verdict::kFailed;
                outcome.reason = "the check's process did not end after its verdict";
            }
        } else {
            exited = true;
        }
    }
    // Asked before Kill, which would end the very processes this looks for. After a forced end it
    // stays false, since the group was killed already.
    const bool leftBehind = exited && child->GroupStillRuns();
    child->Kill();  // anything the module left running
    std::string calls;
    // Joined in the order they were made, oldest first: "A; B; C".
    for (const std::string& call : lastCalls) calls += (calls.empty() ? "" : "; ") + call;
    const std::string last = calls.empty() ? std::string() : " (last calls: " + calls + ")";
    if (timedOut) {
        outcome.verdict = Verdict::kFailed;
        // RunValidate reads this from the probe of a module, to spare its other checks the same
        // wait.
        outcome.loadHung = !loaded;
        outcome.reason =
            !loaded ? "the module does not finish loading (no answer in " + SecondsText(options.timeoutSeconds) + " s)"
                    : "no answer in " + SecondsText(options.timeoutSeconds) + " s" + last;
    } else if (!answered) {
        outcome.verdict = Verdict::kFailed;
        outcome.reason = "the check's process " + (exited ? ExitDescription(code) : std::string("ended")) +
                         " before it gave a verdict" + last;
    } else if (exited && code != 0 && outcome.verdict != Verdict::kFailed) {
        // A bad exit after the verdict overrides a pass, a skip or a warning. A check that failed
        // already keeps its own, more telling reason.
        outcome.verdict = Verdict::kFailed;
        outcome.reason = "the check's process " + ExitDescription(code) + " after the check (unloading the module)";
    }
    // One foreign line is enough to fail the check, because the channel is meant to carry the
    // check's lines alone. An earlier failure keeps its reason.
    if (forged > 0 && outcome.verdict != Verdict::kFailed) {
        outcome.verdict = Verdict::kFailed;
        outcome.reason = std::to_string(forged) + " line(s) on the check's report channel were not the check's own";
    }
    // Lowers a pass to a warning and replaces the reason of a warning; skipped and failed checks
    // stay as they are.
    if (leftBehind && (outcome.verdict == Verdict::kPassed || outcome.verdict == Verdict::kWarning)) {
        outcome.verdict = Verdict::kWarning;
        outcome.reason = "the module left a process running after the check (ended with it)";
    }
    // The reason may hold text from the child or the module, so it is cleaned here once for the
    // printed line and the JSON document.
    outcome.reason = TerminalLine(outcome.reason);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

}  // namespace

// The options are bound to o by reference, so o has to live until the command line has been
// parsed.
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
    // A function rather than a plain option, so that seedGiven tells a seed typed by the user from
    // the default, whatever its value.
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
                // Zero is refused and 86400, one day, is still accepted. A value that is not a
                // number fails both comparisons and is refused too.
                if (CLI::detail::lexical_cast(text, value) && value > 0 && value <= 86400) return std::string();
                return "a number of seconds from 0 to 86400 is needed, not " + TolvPlatform::Excerpt(text, "", '\0');
            },
            "SECONDS"));
    command.add_option("--jobs,-j", o.jobs, "Checks run at once (default: one per processor this process may use)")
        ->check(CLI::Range(1, 256));
    // From 64 MiB to 1 << 20 = 1048576 MiB, which is 1 TiB.
    command
        .add_option("--memory-limit", o.memoryLimitMiB,
                    "MiB of address space each check's process may use (default 2048; not in sanitizer builds)")
        ->check(CLI::Range(64, 1 << 20));
    // As only these two words pass, RunValidate can take whatever is not "quick" as full.
    command
        .add_option("--level", o.level,
                    "quick: the checks for a commit hook; full (default): also the timing, balance and repetition "
                    "checks at length")
        ->check(CLI::IsMember({"quick", "full"}));
    command
        .add_option("--profile", o.profile,
                    "any (default): checks needing the Brimvale type skip a module without it; brimvale: they fail")
        ->check(CLI::IsMember({"any", "brimvale"}));
    command.add_option("--repeat", o.repeat, "Run each selected check this many times (for checks that fail at times)")
        ->check(CLI::Range(1, 1000));
    command.add_option(
        "--exclude", o.exclusions,
        "A file of checks not to run, one a line: the check's name, then the reason (# starts a comment)");
    // An empty group keeps the option out of the help text.
    command.add_option("--child", o.child, "Internal: run one check and report it to the validator")->group("");
}

// Works in stages: options and input files are settled first, then the items run, then the results
// are written. Usage errors return before the first check starts. options is a copy because module
// paths and the seed are changed in it.
int RunValidate(ValidateOptions options) {
    if (!options.child.empty()) return RunChild(options);

    std::regex filter;
    if (!options.filter.empty()) {
        try {
            // Compiled once before use; it is searched for anywhere in a name, so "loads" selects
            // "module.loads" without wildcards.
            filter = std::regex(options.filter, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            PrintError("--filter " + options.filter + ": not a regular expression (" + e.what() + ")");
            return kExitUsage;
        }
    }
    const Level level = options.level == "quick" ? Level::kQuick : Level::kFull;
    std::vector<const CheckInfo*> selected;
    for (const CheckInfo& check : AllChecks()) {
        // Relies on kQuick ordering below kFull in Level: a quick run drops the full checks, a
        // full run drops none.
        if (check.level > level) continue;
        if (options.filter.empty() || std::regex_search(check.name, filter)) selected.push_back(&check);
    }
    // Comes before the tests on modules, so --list works without a MODULE_FILE, and it honours
    // --filter and --level.
    if (options.list) {
        for (const CheckInfo* check : selected) {
            std::printf("%-36s %s%s%s\n%-36s rule: %s\n", check->name, check->brimvaleOnly ? "[Brimvale] " : "",
                        check->level == Level::kFull ? "[full] " : "", check->description, "", check->rule);
        }
        return kExitPassed;
    }
    // Exclusions: a check's name, then why it is not run.
    std::map<std::string, std::string> excluded;
    if (!options.exclusions.empty()) {
        std::string text, error;
        if (!TolvPlatform::Files::ReadRegularFile(options.exclusions, kExclusionsLimit, text, &error)) {
            PrintError(options.exclusions + ": " + error);
            return kExitUsage;
        }
        std::size_t lineNumber = 0;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            // A last line without a line break ends at the end of the text; at then lies past it
            // and the loop stops.
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            at = end + 1;
            ++lineNumber;
            const std::size_t hash = line.find('#');
            // Everything from the first # goes, so a reason cannot contain one. "module.loads  too
            // slow # later" leaves the name "module.loads" and the reason "too slow".
            if (hash != std::string::npos) line.erase(hash);
            const std::size_t first = line.find_first_not_of(" \t\r");
            // Blank lines and pure comments are passed over but still counted, so the number in a
            // message matches the file.
            if (first == std::string::npos) continue;
            const std::size_t nameEnd = line.find_first_of(" \t\r", first);
            const std::string name =
                line.substr(first, nameEnd == std::string::npos ? std::string::npos : nameEnd - first);
            std::string reason = nameEnd == std::string::npos ? "" : line.substr(nameEnd);
            // For a name followed only by blanks the search gives npos and the whole reason is
            // erased, which the test for an empty reason then reports.
            reason.erase(0, reason.find_first_not_of(" \t"));
            while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\t' || reason.back() == '\r'))
                reason.pop_back();
            const std::string where = options.exclusions + ":" + std::to_string(lineNumber) + ": ";
            bool known = false;
            // Compared with all checks, not only the selected ones, so one exclusions file serves
            // runs with different --filter and --level values.
            for (const CheckInfo& check : AllChecks()) known = known || name == check.name;
            if (!known) {
                PrintError(where + "no check is called " + TolvPlatform::Excerpt(name, "", '\0') + " (see --list)");
                return kExitUsage;
            }
            if (reason.empty()) {
                PrintError(where + "the exclusion of " + name + " gives no reason");
                return kExitUsage;
            }
            // A name listed twice keeps the reason of its later line.
            excluded[name] = TerminalLine(TolvPlatform::Excerpt(reason, "", '\0', kExclusionReasonBytes));
        }
    }
    if (options.modules.empty()) {
        PrintError("validate: no MODULE_FILE given (see --help)");
        return kExitUsage;
    }
    if (selected.empty()) {
        PrintError("--filter " + options.filter + ": no check matches at level " + options.level);
        return kExitUsage;
    }
    // Changes the paths in place: the items and the lookups by module below compare these final
    // strings.
    for (std::string& module : options.modules) {
        // A bare file name is the file in the current folder, not a name for
        // the loader's search.
        if (module.find_first_of("/\\") == std::string::npos) module = "./" + module;
        std::string bytes, error;
        if (!ReadModuleFile(module, bytes, error)) {
            PrintError(module + ": " + error);
            return kExitUsage;
        }
        // Looks at the file's bytes only, so a wrong file is a usage error here rather than a
        // failed load in every check.
        if (FormatOf(bytes) == ModuleFormat::kUnknown) {
            PrintError(module + ": not a module (neither an ELF nor a PE file)");
            return kExitUsage;
        }
    }
    if (!options.seedGiven) {
        // A value from 0 to 1000000006 taken from the clock. It is printed below and with each
        // failure, so the run can be repeated with --seed.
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
    // Without --jobs the count follows the processors this process may use, and is at least one.
    int jobs = options.jobs > 0 ? options.jobs : TolvPlatform::UsableProcessors();
    if (jobs < 1) jobs = 1;
    // The hooks of Check and the loaded module are shared by the whole process, so checks run here
    // must not overlap.
    if (options.inProcess) jobs = 1;

    struct Item {
        std::string module;
        const CheckInfo* check;
    };
    std::vector<Item> items;
    // Rounds are the outer loop, so an item's index gives its round. With 2 modules, 3 checks and
    // 2 rounds there are 12 items, 6 to a round; item 7 is the second check of the first module in
    // round 2.
    for (int r = 0; r < options.repeat; ++r) {
        for (const std::string& module : options.modules) {
            for (const CheckInfo* check : selected) items.push_back(Item{module, check});
        }
    }
    // Threads beyond the number of items would have nothing to take.
    if (static_cast<std::size_t>(jobs) > items.size()) jobs = static_cast<int>(items.size());
    std::fprintf(stderr, "tolv: validating %zu module%s with %zu check%s, seed %llu, %d job%s%s\n",
                 options.modules.size(), options.modules.size() == 1 ? "" : "s", selected.size(),
                 selected.size() == 1 ? "" : "s", static_cast<unsigned long long>(options.seed), jobs,
                 jobs == 1 ? "" : "s", options.inProcess ? " in this process" : "");

    // Sized once and not resized afterwards: workers write to their own slots without a lock, and
    // report works out an item's index from its slot's address.
    std::vector<Outcome> outcomes(items.size());
    std::mutex printLock;
    std::size_t done = 0;
    // Relies on the order of Verdict: passed, failed, skipped, warning, as the JSON document and
    // the closing line read it.
    int counts[4] = {0, 0, 0, 0};  // by Verdict
    // Fills o and answers true when the item's check is excluded; otherwise it leaves o alone.
    // Excluded items are still reported and counted as skipped.
    auto excludedOutcome = [&](const Item& item, Outcome& o) {
        auto found = excluded.find(item.check->name);
        if (found == excluded.end()) return false;
        o.module = item.module;
        o.check = item.check;
        o.verdict = Verdict::kSkipped;
        o.reason = "excluded: " + found->second;
        return true;
    };
    // repeat divides here and so must not be 0; the command line accepts 1 to 1000.
    const std::size_t perRound = items.size() / static_cast<std::size_t>(options.repeat);
    const bool jsonToStdout = options.json == "-";
    // With the JSON document on stdout the result lines move to stderr, so that stdout holds
    // nothing but JSON.
    FILE* out = jsonToStdout ? stderr : stdout;
    const bool several = options.modules.size() > 1;
    const bool progressShown = TolvPlatform::Files::StandardErrorIsTerminal();
    // Called once for each item, from whichever thread finished it. o has to be an element of
    // outcomes, not a copy, for the index to come out right. The lock covers the counters and
    // keeps an item's line and trace together.
    auto report = [&](const Outcome& o) {
        const std::size_t i = static_cast<std::size_t>(&o - outcomes.data());
        std::lock_guard<std::mutex> hold(printLock);
        ++done;
        ++counts[static_cast<int>(o.verdict)];
        // The item is counted before this return, so the totals are the same with --only-failed.
        if (options.onlyFailed && o.verdict != Verdict::kFailed) {
            // Progress for a person watching; a log gets only the results.
            if (progressShown) std::fprintf(stderr, "[%zu/%zu]\r", done, items.size());
            return;
        }
        std::string line = "[" + std::to_string(done) + "/" + std::to_string(items.size()) + "] " +
                           VerdictName(o.verdict) + "  " + (several ? BaseName(o.module) + ": " : "") + o.check->name;
        if (options.repeat > 1) line += " (round " + std::to_string(i / perRound + 1) + ")";
        if (o.verdict != Verdict::kPassed) line += ": " + o.reason;
        if (o.verdict == Verdict::kFailed) line += " (seed " + std::to_string(options.seed) + ")";
        std::fprintf(out, "%s\n", TerminalLine(line).c_str());
        for (const std::string& call : o.trace) std::fprintf(out, "    %s\n", TerminalLine(call).c_str());
        std::fflush(out);
    };

    const auto start = std::chrono::steady_clock::now();
    if (options.inProcess) {
        // RunHere does not set this itself; in the other branch each child sets its own.
        Check::SetBrimvaleRequired(options.profile == "brimvale");
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!excludedOutcome(items[i], outcomes[i]))
                outcomes[i] = RunHere(items[i].module, *items[i].check, options);
            report(outcomes[i]);
        }
    } else {
        // Each module's load is tried once on its own first: a module whose
        // load hangs is reported once, not as a timeout of every check.
        const CheckInfo* loads = nullptr;
        // The probes below dereference loads, so the table of checks must keep an entry named
        // "module.loads", even when a filter leaves it out.
        for (const CheckInfo& check : AllChecks()) {
            if (std::string(check.name) == "module.loads") loads = &check;
        }
        std::vector<Outcome> probes;
        // Run one after the other before any worker starts, so probes[k] belongs to
        // options.modules[k]. For a module that hangs, 40 checks at 10 s each would cost 400 s of
        // waiting; the probe costs 10.
        for (const std::string& module : options.modules) probes.push_back(RunIsolated(self, module, *loads, options));
        auto probeOf = [&](const std::string& module) -> const Outcome& {
            std::size_t k = 0;
            while (options.modules[k] != module) ++k;
            return probes[k];
        };
        // Where a hang is reported: module.loads, or the module's first check.
        std::vector<std::size_t> blamed(options.modules.size(), items.size());
        // Walks backwards, so without module.loads the lowest index of the module is left at the
        // end. Once a module.loads item is found, it is kept.
        for (std::size_t i = items.size(); i-- > 0;) {
            std::size_t k = 0;
            while (options.modules[k] != items[i].module) ++k;
            if (blamed[k] == items.size() || items[blamed[k]].check != loads) {
                if (items[i].check == loads || blamed[k] == items.size() || i < blamed[k]) blamed[k] = i;
            }
        }
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (int j = 0; j < jobs; ++j) {
            workers.emplace_back([&] {
                // The atomic increment hands each index to one worker. A worker stops at its first
                // index past the end.
                for (std::size_t i = next++; i < items.size(); i = next++) {
                    const Outcome& probe = probeOf(items[i].module);
                    // Tested before the probe, so an excluded check is reported as excluded even
                    // when its module hangs.
                    if (excludedOutcome(items[i], outcomes[i])) {
                        // not run
                    } else if (probe.loadHung) {
                        outcomes[i].module = items[i].module;
                        outcomes[i].check = items[i].check;
                        // The position of the probe is also the position of its module, which is
                        // how blamed is indexed. One item carries the failure and the module's
                        // others are skipped.
                        const bool first = i == blamed[static_cast<std::size_t>(&probe - probes.data())];
                        outcomes[i].verdict = first ? Verdict::kFailed : Verdict::kSkipped;
                        outcomes[i].reason = first ? probe.reason : "not run: the module does not finish loading";
                    } else if (items[i].check == loads && i < perRound) {
                        // The probe was this very check with the same options, so the first round
                        // reuses its outcome. Later rounds run it again, as --repeat asks.
                        outcomes[i] = probe;
                    } else {
                        outcomes[i] = RunIsolated(self, items[i].module, *items[i].check, options);
                    }
                    report(outcomes[i]);
                }
            });
        }
        // The workers use locals of this function by reference, so they must end first. After
        // this, outcomes and counts are read without the lock.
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
        document["warnings"] = counts[3];
        document["level"] = options.level;
        document["profile"] = options.profile;
        nlohmann::json checks = nlohmann::json::array();
        // In the order of the items, not the order in which they finished.
        for (const Outcome& o : outcomes) {
            nlohmann::json entry;
            entry["module"] = o.module;
            entry["name"] = o.check->name;
            entry["brimvale_only"] = o.check->brimvaleOnly;
            entry["result"] = VerdictName(o.verdict);
            entry["reason"] = o.reason;
            entry["seconds"] = o.seconds;
            if (options.trace) entry["trace"] = o.trace;
            checks.push_back(entry);
        }
        document["tests"] = checks;
        // Texts from a module may hold any bytes: replaced, never a throw.
        const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        if (jsonToStdout) {
            std::fwrite(text.data(), 1, text.size(), stdout);
        } else {
            std::string error;
            // A document that cannot be written fails the run, even if every check passed.
            if (!TolvPlatform::Files::ReplaceFileAtomically(options.json, text.data(), text.size(), &error)) {
                PrintError(options.json + ": cannot write the JSON document: " + error);
                return kExitFailed;
            }
        }
    }
    std::string warnings;
    if (counts[3] > 0) warnings = ", " + std::to_string(counts[3]) + " with a warning";
    std::fprintf(out, "%d passed, %d failed, %d skipped%s\n", counts[0], counts[1], counts[2], warnings.c_str());
    // A single failed check decides the exit status, whatever else passed.
    if (counts[1] > 0) return kExitFailed;
    // A warning counts as a check that ran: 0 passed, 2 with a warning and 5 skipped still ends as
    // passed.
    if (counts[0] + counts[3] == 0) {
        // Every check skipped: nothing was shown to hold.
        PrintError("validate: nothing was checked (every check was skipped)");
        return kExitFailed;
    }
    return kExitPassed;
}

}  // namespace TolvValidate
