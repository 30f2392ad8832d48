// Progress of a long step of a tolv command, on stderr. Quiet for steps that
// end within about a second; after that, one line saying what is under way
// and then a line every few seconds (with a count when the step has one),
// and a last line when it ends.
//
// Shown when stderr is a terminal, or always/never as the global
// --progress option says. TOLV_PROGRESS_AFTER_MS changes the second (for
// tests). One owner thread calls Stage/Advance/End; a ticker thread of its
// own does the printing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace Tolv {

enum class ProgressMode { kAuto, kAlways, kNever };

class Progress {
public:
    explicit Progress(ProgressMode mode);
    ~Progress();  // ends the current stage
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // A new step ("reading a.node.json"); total > 0 gives Advance a scale.
    // Ends the one before.
    void Stage(const std::string& what, std::uint64_t total = 0);
    // How much of the stage is done (any thread).
    void Advance(std::uint64_t done) { done_.store(done, std::memory_order_relaxed); }
    // The stage is over; its last line is printed if any was.
    void End();

private:
    void Tick();
    std::string Line(const char* state) const;  // under mutex_

    bool enabled_;
    std::chrono::milliseconds after_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool active_ = false;
    bool shown_ = false;
    std::string what_;
    std::uint64_t total_ = 0;
    std::atomic<std::uint64_t> done_{0};
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastShown_;
    std::thread ticker_;
};

}  // namespace Tolv
