// The validator's checks: one table of them, and the Check each check
// function works through (the module, the seed, the verdict, the trace).
//
// A check runs on one thread of its own process (or of the validator's,
// with --in-process); it loads the module through Check::Module and may
// start threads of its own. Fail and Skip may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "framework/factory_object_creator.h"
#include "framework/work_node.h"
#include "platform/win32.h"
#include "validator/recording_host/call_log.h"

namespace TolvValidate {

// The type name the module-specific checks are written for.
constexpr const char* kBrimvaleType = "Brimvale";

// kWarning: passed, with something allowed but suspect.
enum class Verdict { kPassed, kFailed, kSkipped, kWarning };
const char* VerdictName(Verdict verdict);

class Check {
public:
    Check(std::string modulePath, std::string checkName, std::uint64_t seed);
    ~Check();
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;

    // The module, loaded on first use (null when it cannot be: the check has
    // then failed with the loader's reason). Unloaded by the destructor.
    Win32::HMODULE Module();
    // Gives the module back (its registrations should go with it).
    void Unload();
    const std::string& ModulePath() const { return modulePath_; }
    const std::string& Name() const { return name_; }
    // The node types this module registered, in registration order.
    const std::vector<std::string>& Types();
    // The creator of type (Brimvale for the module-specific checks), or
    // null with the check failed (skipped for Brimvale when absent).
    TolvWorkFlow::IFactoryObjectCreator* Creator(const std::string& type);
    TolvWorkFlow::IFactoryObjectCreator* BrimvaleCreator();

    // The first failure's reason is the check's reason; later ones are
    // counted. Skip ends nothing by itself: the check returns after it.
    void Fail(const std::string& reason);
    bool Expect(bool condition, const std::string& reason) {
        if (!condition) Fail(reason);
        return condition;
    }
    void Skip(const std::string& reason);
    // Marks a passing check as passed with a warning (the first one kept).
    void Warn(const std::string& reason);
    // Under a profile that names the Brimvale type, a module without it
    // fails the Brimvale checks instead of skipping them.
    static void SetBrimvaleRequired(bool required);
    bool Failed();
    Verdict Result();
    std::string Reason();

    // Inputs of the randomised checks; the same seed gives the same inputs.
    std::mt19937_64& Random() { return random_; }
    std::uint64_t Seed() const { return seed_; }
    int Uniform(int low, int high);  // inclusive

    CallLog& Log() { return log_; }

    // Ends the check at once with a failure, for a node that keeps a thread
    // of the check's (a deadlock): the verdict is reported through the
    // runner's hook and the process ends without unwinding.
    [[noreturn]] void Abandon(const std::string& reason);
    static void SetAbandonHook(void (*hook)(Check&));
    // Called once the module's load has returned (loaded or not): a check
    // that hangs before it hangs in the module's own start-up.
    static void SetLoadedHook(void (*hook)());

private:
    std::string modulePath_;
    std::string name_;
    std::uint64_t seed_;
    std::mt19937_64 random_;
    Win32::HMODULE module_ = nullptr;
    bool loadTried_ = false;
    std::vector<std::string> types_;
    std::mutex lock_;
    Verdict verdict_ = Verdict::kPassed;
    std::string reason_;
    int moreFailures_ = 0;
    CallLog log_;
};

// quick: the checks for a commit hook; full: everything, for a release
// (the timing, balance and repetition checks at length as well).
enum class Level { kQuick, kFull };

struct CheckInfo {
    const char* name;         // "group.name"
    const char* description;  // one line for --list
    bool brimvaleOnly;        // needs the Brimvale node type
    void (*run)(Check&);
    const char* rule;  // the rule of the interface the check enforces
    Level level;       // the lowest level that runs it
};

// Every check, in the order they run and are listed.
const std::vector<CheckInfo>& AllChecks();

// Runs body on a thread of its own and waits up to milliseconds: false
// when it is still running then (the thread is left behind; the check's
// process ends soon after, so a deadlocked node cannot hang the validator).
bool FinishesWithin(int milliseconds, std::function<void()> body);

}  // namespace TolvValidate
