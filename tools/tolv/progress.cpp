/*
 * Reports a long-running stage on stderr from a ticker thread beside the owner's. Stage records
 * the step under mutex_ and starts the thread on first use; Tick prints once the stage has lasted
 * after_, then every kRepeat. End prints the closing line. Advance only stores an atomic, so it
 * never waits for a print.
 */
#include "tools/tolv/progress.h"

#include <cstdio>
#include <cstdlib>

#include "platform/files.h"

namespace Tolv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRepeat{3000};
constexpr std::chrono::milliseconds kTick{100};

// "250" gives 250 ms; unset, empty or "-5" gives the default of 1000.
std::chrono::milliseconds QuietFor() {
    const char* text = std::getenv("TOLV_PROGRESS_AFTER_MS");
    if (text != nullptr && text[0] >= '0' && text[0] <= '9') return std::chrono::milliseconds(std::atol(text));
    return std::chrono::milliseconds(1000);
}

}  // namespace

Progress::Progress(ProgressMode mode)
    : enabled_(mode == ProgressMode::kAlways ||
               (mode == ProgressMode::kAuto && TolvPlatform::Files::StandardErrorIsTerminal())),
      after_(QuietFor()) {}

Progress::~Progress() {
    End();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stop_ = true;
    }
    // Joining is required, as destroying a joinable std::thread ends the program.
    wake_.notify_all();
    if (ticker_.joinable()) ticker_.join();
}

void Progress::Stage(const std::string& what, std::uint64_t total) {
    if (!enabled_) return;
    // Called before the lock is taken: End locks mutex_ itself, and it is not recursive.
    End();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        what_ = what;
        total_ = total;
        done_.store(0, std::memory_order_relaxed);
        active_ = true;
        shown_ = false;
        started_ = Clock::now();
    }
    if (!ticker_.joinable()) ticker_ = std::thread([this] { Tick(); });
    wake_.notify_all();
}

void Progress::End() {
    if (!enabled_) return;
    std::lock_guard<std::mutex> hold(mutex_);
    if (!active_) return;
    // Cleared under the lock Tick prints under, so no "under way" line can follow "done".
    active_ = false;
    // A quick stage says nothing; one that took long says that it is done,
    // even if it ended between two ticks.
    if (shown_ || Clock::now() - started_ >= after_) std::fprintf(stderr, "%s\n", Line("done").c_str());
}

std::string Progress::Line(const char* state) const {
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
    std::string line = "tolv: " + what_ + ": " + state;
    const std::uint64_t done = done_.load(std::memory_order_relaxed);
    if (total_ > 0) line += ", " + std::to_string(done) + " of " + std::to_string(total_);
    return line + " (" + elapsed + ")";
}

void Progress::Tick() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stop_) {
        // Gives up the mutex while waiting; an early wake-up is harmless, as everything is checked
        // again.
        wake_.wait_for(hold, kTick);
        if (stop_ || !active_) continue;
        const auto now = Clock::now();
        if (now - started_ < after_) continue;
        // lastShown_ may date from an earlier stage, so shown_ is tested first.
        if (!shown_ || now - lastShown_ >= kRepeat) {
            std::fprintf(stderr, "%s\n", Line("under way").c_str());
            shown_ = true;
            lastShown_ = now;
        }
    }
}

}  // namespace Tolv
