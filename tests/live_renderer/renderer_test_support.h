// Shared by the renderer tests: a listener that records the commands it is
// given (and may act on them, as the node does), a renderer handle that is
// given back with Release, and a closed-callback latch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/flash_renderer.h"
#include "host/live_flash_renderer.h"

namespace TolvTesting {

struct Command {
    std::string command;
    std::string argument;
    std::thread::id thread;
    bool operator==(const Command& other) const { return command == other.command && argument == other.argument; }
};

class RecordingListener : public TolvWorkFlow::IFlashEventListener {
public:
    // Called within OnFlashEvent after the command is recorded.
    std::function<void(const Command&)> onCommand;

    void OnFlashEvent(std::int32_t, const TolvWorkFlow::String& command,
                      const TolvWorkFlow::String& argument) override {
        Command entry{command.text, argument.text, std::this_thread::get_id()};
        {
            std::lock_guard<std::mutex> hold(mutex_);
            commands_.push_back(entry);
        }
        if (onCommand) onCommand(entry);
        // Notified under the lock: a waiter may destroy us as soon as it wakes.
        std::lock_guard<std::mutex> hold(mutex_);
        ++finished_;
        changed_.notify_all();
    }

    // True once count commands have been handled completely.
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, timeout, [&] { return finished_ >= count; });
    }

    std::vector<Command> Commands() {
        std::lock_guard<std::mutex> hold(mutex_);
        return commands_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Command> commands_;
    std::size_t finished_ = 0;
};

// Set by the closed callback; waited for by the test.
class ClosedLatch {
public:
    std::function<void(const std::string&)> Callback() {
        return [this](const std::string& reason) {
            std::lock_guard<std::mutex> hold(mutex_);
            reasons_.push_back(reason);
            changed_.notify_all();  // under the lock, as above
        };
    }
    bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, timeout, [&] { return !reasons_.empty(); });
    }
    std::vector<std::string> Reasons() {
        std::lock_guard<std::mutex> hold(mutex_);
        return reasons_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> reasons_;
};

struct ReleaseRenderer {
    void operator()(TolvHost::LiveFlashRenderer* renderer) const {
        if (renderer) renderer->Release();
    }
};
using RendererPtr = std::unique_ptr<TolvHost::LiveFlashRenderer, ReleaseRenderer>;

inline std::string Get(TolvHost::LiveFlashRenderer& renderer, const char* name) {
    TolvWorkFlow::String out("stale");
    renderer.GetVariable(TolvWorkFlow::String(name), out);
    return out.text;
}

inline bool Set(TolvHost::LiveFlashRenderer& renderer, const std::string& name, const std::string& value) {
    return renderer.SetVariable(TolvWorkFlow::String(name.c_str()), TolvWorkFlow::String(value.c_str()));
}

}  // namespace TolvTesting
