#include "host/live_flash_renderer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/driver_message.h"
#include "host/file_logger.h"
#include "host/read_limits.h"

#include "platform/child_process.h"
#include "platform/win32.h"

namespace TolvHost {
namespace {

using TolvWorkFlow::String;

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kCloseGraceMs = 5000;
// The user actions a tool may pass through PerformAction.
const std::set<std::string> kUserActions = {"click", "move", "press", "release",   "drag",
                                            "type",  "key",  "wait",  "screenshot"};

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool IsFile(const fs::path& path) {
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error);
}

// The folder of the file this library was loaded from, or empty.
fs::path LibraryFolder() {
    Win32::HMODULE module = nullptr;
    static const char anchor = 0;
    if (!Win32::GetModuleHandleExA(
            Win32::kGetModuleHandleExFlagFromAddress | Win32::kGetModuleHandleExFlagUnchangedRefcount, &anchor,
            &module)) {
        return {};
    }
    char name[4096] = {};
    const Win32::DWORD length = Win32::GetModuleFileNameA(module, name, sizeof name);
    if (length == 0 || length >= sizeof name) return {};
    return fs::path(name).parent_path();
}

std::int32_t NextSource() {
    static std::atomic<std::int32_t> counter{0};
    return ++counter;
}

}  // namespace

// ---------------------------------------------------------------------------
// Channel: one running driver, its reader and event threads. Shared by the
// renderer and its two threads, so that a Release from the event thread
// leaves the channel alive until that thread is done with it.

class LiveFlashRenderer::Channel : public std::enable_shared_from_this<Channel> {
public:
    struct Answer {
        bool ok = false;
        json result;
        std::string error;
    };

    static std::shared_ptr<Channel> Start(const std::string& node, const std::string& driver, std::string& error) {
        auto child = TolvPlatform::ChildProcess::Start(node, {driver}, &error);
        if (!child) return nullptr;
        auto channel = std::shared_ptr<Channel>(new Channel(std::move(child)));
        channel->reader_ = std::thread([self = channel] { self->ReadLoop(); });
        channel->dispatcher_ = std::thread([self = channel] { self->DispatchLoop(); });
        return channel;
    }

    ~Channel() {
        if (reader_.joinable()) reader_.detach();
        if (dispatcher_.joinable()) dispatcher_.detach();
    }

    // Sends request and waits for its answer. False when none came (the
    // player ended or timed out); answer.error then says why.
    bool Call(json request, int timeoutMs, Answer& answer) {
        std::int64_t id;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!alive_) {
                answer.error = "the Flash player is not running" + EndedBecause();
                return false;
            }
            id = ++nextId_;
            waiting_.insert(id);
        }
        request["id"] = id;
        if (!child_->WriteLine(request.dump())) {
            std::lock_guard<std::mutex> hold(mutex_);
            waiting_.erase(id);
            answer.error = "the Flash player does not take requests" + EndedBecause();
            return false;
        }
        std::unique_lock<std::mutex> hold(mutex_);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        const bool got = answered_.wait_until(hold, deadline, [&] { return answers_.count(id) || !alive_; });
        waiting_.erase(id);
        auto found = answers_.find(id);
        if (found != answers_.end()) {
            answer = std::move(found->second);
            answers_.erase(found);
            return true;
        }
        answer.error = got ? "the Flash player ended" + EndedBecause()
                           : "no answer from the Flash player within " + std::to_string(timeoutMs / 1000) + " s";
        return false;
    }

    // Sends request without waiting for its answer; what stands for it in
    // a later failure is what. The driver runs requests in the order they
    // are written, so the answer of every earlier request has been read by
    // the time a later Call gets its own; a failure among them is kept for
    // TakeFailure. False when the request cannot be written.
    bool Send(json request, std::string what, std::string& error) {
        std::int64_t id;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!alive_) {
                error = "the Flash player is not running" + EndedBecause();
                return false;
            }
            id = ++nextId_;
            unwaited_.emplace(id, std::move(what));
        }
        request["id"] = id;
        if (!child_->WriteLine(request.dump())) {
            std::lock_guard<std::mutex> hold(mutex_);
            unwaited_.erase(id);
            error = "the Flash player does not take requests" + EndedBecause();
            return false;
        }
        return true;
    }

    // The first failure of a request sent without waiting since the last
    // call ("" when none); it is then forgotten.
    std::string TakeFailure() {
        std::lock_guard<std::mutex> hold(mutex_);
        std::string failure;
        failure.swap(unwaitedFailure_);
        return failure;
    }

    // How many commands the movie has sent so far: a read-back may fetch
    // all variables at once only after a command from the movie.
    std::uint64_t Commands() {
        std::lock_guard<std::mutex> hold(mutex_);
        return commands_;
    }

    void SetListener(IFlashEventListener* listener, std::int32_t source) {
        std::unique_lock<std::mutex> hold(mutex_);
        listener_ = listener;
        source_ = source;
        // Once we return, the old listener is not in a call (unless we are
        // that call).
        if (std::this_thread::get_id() != dispatcher_.get_id()) {
            idle_.wait(hold, [&] { return !dispatching_; });
        }
    }

    void SetClosedCallback(std::function<void(const std::string&)> callback) {
        std::lock_guard<std::mutex> hold(mutex_);
        closedCallback_ = std::move(callback);
    }

    void SetShown(bool shown) {
        std::lock_guard<std::mutex> hold(mutex_);
        shown_ = shown;
    }

    bool Alive() {
        std::lock_guard<std::mutex> hold(mutex_);
        return alive_;
    }

    bool Shown() {
        std::lock_guard<std::mutex> hold(mutex_);
        return alive_ && shown_;
    }

    // Closes the player on request: asks it to close, ends it if it does
    // not, and stops both threads. No closed callback follows.
    void Close() {
        bool alive;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            closing_ = true;
            listener_ = nullptr;
            alive = alive_;
        }
        if (alive) {
            Answer ignored;
            Call(json{{"op", "close"}}, kCloseGraceMs, ignored);
        }
        child_->CloseInput();
        int code = 0;
        if (!child_->Wait(kCloseGraceMs, code)) {
            child_->Kill();
            child_->Wait(-1, code);
        }
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        queued_.notify_all();
        const auto self = std::this_thread::get_id();
        for (std::thread* thread : {&reader_, &dispatcher_}) {
            if (!thread->joinable()) continue;
            if (thread->get_id() == self) {
                thread->detach();
            } else {
                thread->join();
            }
        }
    }

private:
    struct Event {
        bool closed = false;
        std::string command;
        std::string argument;
    };

    explicit Channel(std::unique_ptr<TolvPlatform::ChildProcess> child) : child_(std::move(child)) {}

    std::string EndedBecause() const { return closedReason_.empty() ? std::string() : " (" + closedReason_ + ")"; }

    void ReadLoop() {
        std::string line;
        using ReadResult = TolvPlatform::ChildProcess::ReadResult;
        child_->SetLineLimit(ReadLimits::kDriverLineBytes);
        for (ReadResult got; (got = child_->ReadLine(line, -1)) != ReadResult::kClosed;) {
            if (got == ReadResult::kTooLong) {
                std::fprintf(stderr, "flash player: a line longer than %zu bytes was dropped\n",
                             ReadLimits::kDriverLineBytes);
                continue;
            }
            if (got != ReadResult::kLine) continue;
            DriverMessage message = ReadDriverMessage(line);
            if (message.kind == DriverMessage::Kind::kUnreadable) {
                constexpr std::size_t kShown = 200;  // enough to tell what went wrong
                std::fprintf(stderr, "flash player: unexpected output: %s%s\n", OneLine(line.substr(0, kShown)).c_str(),
                             line.size() > kShown ? "..." : "");
                continue;
            }
            std::lock_guard<std::mutex> hold(mutex_);
            if (message.kind == DriverMessage::Kind::kFsCommand) {
                ++commands_;
                events_.push_back({false, std::move(message.command), std::move(message.argument)});
                queued_.notify_all();
                continue;
            }
            if (message.kind == DriverMessage::Kind::kClosed) {
                closedReason_ = std::move(message.reason);
                continue;
            }
            if (message.kind != DriverMessage::Kind::kAnswer) continue;
            const std::int64_t id = message.id;
            auto unwaited = unwaited_.find(id);
            if (unwaited != unwaited_.end()) {
                if (!message.ok && unwaitedFailure_.empty()) {
                    unwaitedFailure_ = unwaited->second + ": " + (message.error.empty() ? "failed" : message.error);
                }
                unwaited_.erase(unwaited);
                continue;
            }
            if (!waiting_.count(id)) continue;  // its caller gave up waiting
            Answer answer;
            answer.ok = message.ok;
            answer.result = std::move(message.result);
            answer.error = std::move(message.error);
            answers_[id] = std::move(answer);
            answered_.notify_all();
        }
        int code = 0;
        const bool exited = child_->Wait(2000, code);
        std::lock_guard<std::mutex> hold(mutex_);
        alive_ = false;
        if (closedReason_.empty()) {
            closedReason_ =
                exited ? "the player ended with exit code " + std::to_string(code) : "the player closed its output";
        }
        if (!closing_ && shown_) {
            events_.push_back({true, {}, {}});
            queued_.notify_all();
        }
        answered_.notify_all();
    }

    void DispatchLoop() {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            queued_.wait(hold, [&] { return stop_ || !events_.empty(); });
            if (stop_) return;
            Event event = std::move(events_.front());
            events_.pop_front();
            if (event.closed) {
                auto callback = closedCallback_;
                const std::string reason = closedReason_;
                hold.unlock();
                if (callback) callback(reason);
                hold.lock();
                continue;
            }
            IFlashEventListener* listener = listener_;
            if (!listener) continue;
            const std::int32_t source = source_;
            dispatching_ = true;
            hold.unlock();
            {
                const String command(event.command.c_str());
                const String argument(event.argument.c_str());
                listener->OnFlashEvent(source, command, argument);
            }
            hold.lock();
            dispatching_ = false;
            idle_.notify_all();
        }
    }

    std::unique_ptr<TolvPlatform::ChildProcess> child_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::condition_variable queued_;
    std::condition_variable idle_;
    bool alive_ = true;
    bool closing_ = false;
    bool stop_ = false;
    bool shown_ = false;
    bool dispatching_ = false;
    std::string closedReason_;
    std::int64_t nextId_ = 0;
    std::set<std::int64_t> waiting_;
    std::map<std::int64_t, std::string> unwaited_;  // id -> what it was, for its failure
    std::string unwaitedFailure_;
    std::uint64_t commands_ = 0;
    std::map<std::int64_t, Answer> answers_;
    std::deque<Event> events_;
    IFlashEventListener* listener_ = nullptr;
    std::int32_t source_ = 0;
    std::function<void(const std::string&)> closedCallback_;
    std::thread reader_;
    std::thread dispatcher_;
};

// ---------------------------------------------------------------------------

LiveFlashRenderer::LiveFlashRenderer() : LiveFlashRenderer(Options{}) {}

LiveFlashRenderer::LiveFlashRenderer(Options options)
    : HostObject(TolvWorkFlow::kFlashRendererType, TolvWorkFlow::kFlashRendererInterface, Ownership::kMade),
      options_(std::move(options)),
      source_(NextSource()) {}

LiveFlashRenderer::~LiveFlashRenderer() {
    if (channel_) channel_->Close();
}

std::string LiveFlashRenderer::FindNode() {
    const std::string configured = Env("TOLV_NODE");
    if (!configured.empty()) return configured;
    for (const char* name : {"node", "nodejs"}) {
        std::string found = TolvPlatform::FindProgramOnPath(name);
        if (!found.empty()) return found;
    }
    return {};
}

std::string LiveFlashRenderer::FindDriver() {
    std::vector<fs::path> candidates;
    const std::string configured = Env("TOLV_FLASH_PLAYER_DIR");
    if (!configured.empty()) candidates.push_back(fs::path(configured) / "driver.mjs");
    // Found from this library's own file, so a moved tree keeps working:
    // beside it in a build tree, in its tolv/ folder once installed.
    const fs::path library = LibraryFolder();
    if (!library.empty()) {
        candidates.push_back(library / "flash_player" / "driver.mjs");
        candidates.push_back(library / "tolv" / "flash_player" / "driver.mjs");
    }
    for (const auto& candidate : candidates) {
        if (IsFile(candidate)) return candidate.string();
    }
    return {};
}

std::string LiveFlashRenderer::FindBridge() {
    const std::string configured = Env("TOLV_FLASH_BRIDGE");
    if (!configured.empty()) return configured;
    const fs::path library = LibraryFolder();
    if (library.empty()) return {};
    for (const fs::path& candidate : {library / "flash_bridge.swf", library / "flash_player" / "flash_bridge.swf",
                                      library / "tolv" / "flash_player" / "flash_bridge.swf"}) {
        if (IsFile(candidate)) return candidate.string();
    }
    return {};
}

bool LiveFlashRenderer::Fail(const std::string& message) {
    {
        std::lock_guard<std::mutex> hold(errorMutex_);
        SetLastError(message);
    }
    if (!options_.quiet) std::fprintf(stderr, "flash player: %s\n", message.c_str());
    return false;
}

std::shared_ptr<LiveFlashRenderer::Channel> LiveFlashRenderer::LiveChannel() {
    return channel_ && channel_->Alive() ? channel_ : nullptr;
}

// ---- IWorkFlowObject ------------------------------------------------------

bool LiveFlashRenderer::GetLastError(String& out) {
    std::lock_guard<std::mutex> hold(errorMutex_);
    return HostObject::GetLastError(out);
}

// ---- IFlashRenderer -------------------------------------------------------

bool LiveFlashRenderer::Show() {
    if (moviePath_.empty()) return Fail("no movie to show (LoadMovie first)");
    if (!IsFile(moviePath_)) return Fail(moviePath_ + ": no such movie file");
    const std::string bridge = options_.bridgePath.empty() ? FindBridge() : options_.bridgePath;
    if (bridge.empty() || !IsFile(bridge)) {
        return Fail("the bridge movie flash_bridge.swf was not found" +
                    (bridge.empty() ? std::string(" beside the library; set TOLV_FLASH_BRIDGE") : ": " + bridge));
    }
    auto channel = LiveChannel();
    if (!channel) {
        const std::string node = options_.nodePath.empty() ? FindNode() : options_.nodePath;
        if (node.empty()) return Fail("Node.js was not found: install nodejs or set TOLV_NODE");
        const std::string driver = options_.driverPath.empty() ? FindDriver() : options_.driverPath;
        if (driver.empty() || !IsFile(driver)) {
            return Fail("the player program driver.mjs was not found" +
                        (driver.empty() ? std::string("; set TOLV_FLASH_PLAYER_DIR") : ": " + driver));
        }
        if (channel_) channel_->Close();
        std::string error;
        channel_ = Channel::Start(node, driver, error);
        if (!channel_) return Fail("cannot start the Flash player: " + error);
        channel_->SetListener(listener_, source_);
        channel_->SetClosedCallback(closedCallback_);
        channel = channel_;
    }
    json request{{"op", "open"}, {"movie", moviePath_}, {"bridge", bridge}};
    if (options_.headless >= 0) request["headless"] = options_.headless == 1;
    NoteWrite(channel);
    Channel::Answer answer;
    const bool answered = channel->Call(request, options_.showTimeoutMs, answer);
    channel->TakeFailure();  // of the movie shown before: this one starts afresh
    if (!answered || !answer.ok) {
        return Fail("cannot show " + moviePath_ + ": " + answer.error);
    }
    lastShowReport_ = answer.result.dump();
    channel->SetShown(true);
    return true;
}

bool LiveFlashRenderer::Hide() { return false; }

bool LiveFlashRenderer::Reset() {
    moviePath_.clear();
    return true;
}

bool LiveFlashRenderer::LoadMovie(const String& path) {
    moviePath_ = path.text;
    return IsFile(moviePath_);
}

bool LiveFlashRenderer::Play() { return !moviePath_.empty(); }

bool LiveFlashRenderer::Stop() { return false; }

bool LiveFlashRenderer::Request(const std::string& op, const std::string& name, const std::string* value,
                                std::string* result, bool* isNull) {
    auto channel = LiveChannel();
    if (!channel) return Fail(op + " " + name + ": the Flash player is not showing a movie");
    json request{{"op", op}, {"name", name}};
    if (value) request["value"] = *value;
    Channel::Answer answer;
    const bool answered = channel->Call(request, options_.requestTimeoutMs, answer);
    // A request sent earlier without waiting failed: this is the first
    // call that can tell.
    const std::string earlier = channel->TakeFailure();
    if (!answered || !answer.ok) return Fail(op + " " + name + ": " + answer.error);
    if (result) {
        const bool null = !answer.result.is_string();
        if (isNull) *isNull = null;
        *result = null ? std::string() : answer.result.get<std::string>();
    }
    if (!earlier.empty()) return Fail(earlier);
    return true;
}

void LiveFlashRenderer::NoteWrite(const std::shared_ptr<Channel>& channel) {
    std::lock_guard<std::mutex> hold(snapshotMutex_);
    ++writes_;
    commandsAtWrite_ = channel ? channel->Commands() : 0;
    snapshotValid_ = false;
    snapshot_.clear();
}

bool LiveFlashRenderer::SetVariable(const String& name, const String& value) {
    auto channel = LiveChannel();
    NoteWrite(channel);
    const std::string variable = name.text;
    if (!channel) return Fail("set " + variable + ": the Flash player is not showing a movie");
    std::string error;
    if (!channel->Send(json{{"op", "set"}, {"name", variable}, {"value", value.text}}, "set " + variable, error)) {
        return Fail("set " + variable + ": " + error);
    }
    return true;
}

namespace {

// Root variable names of a version-5 movie compare without regard to case.
std::string Folded(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

}  // namespace

bool LiveFlashRenderer::FromSnapshot(const std::shared_ptr<Channel>& channel, const std::string& name,
                                     std::string& out) {
    if (name.find('.') != std::string::npos) return false;  // a nested clip's variable
    std::uint64_t generation;
    std::uint64_t commands = channel->Commands();
    {
        std::lock_guard<std::mutex> hold(snapshotMutex_);
        if (snapshotValid_ && snapshotCommands_ == commands) {
            auto found = snapshot_.find(Folded(name));
            if (found == snapshot_.end()) return false;
            out = found->second;
            return true;
        }
        // Only reads that follow a command from the movie (a read-back
        // after its notice) fetch everything at once.
        if (snapshotUnavailable_ || commands <= commandsAtWrite_) return false;
        generation = writes_;
    }
    Channel::Answer answer;
    const bool answered = channel->Call(json{{"op", "getAll"}}, options_.requestTimeoutMs, answer);
    std::string earlier = channel->TakeFailure();
    if (!earlier.empty()) Fail(earlier);
    if (!answered) return false;
    std::unordered_map<std::string, std::string> fetched;
    const json& list = answer.result;
    if (!answer.ok || !list.is_array() || list.size() % 2 != 0) {
        std::lock_guard<std::mutex> hold(snapshotMutex_);
        snapshotUnavailable_ = true;  // an older player: one request per read
        return false;
    }
    fetched.reserve(list.size() / 2);
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
        if (!list[i].is_string() || !list[i + 1].is_string()) continue;
        fetched.emplace(Folded(list[i].get<std::string>()), list[i + 1].get<std::string>());
    }
    std::lock_guard<std::mutex> hold(snapshotMutex_);
    if (writes_ != generation) return false;  // written meanwhile: this fetch is stale
    snapshot_.swap(fetched);
    snapshotValid_ = true;
    snapshotCommands_ = commands;
    auto found = snapshot_.find(Folded(name));
    if (found == snapshot_.end()) return false;
    out = found->second;
    return true;
}

bool LiveFlashRenderer::GetVariable(const String& name, String& out) {
    std::string value;
    bool ok = true;
    auto channel = LiveChannel();
    if (!channel || !FromSnapshot(channel, name.text, value)) {
        bool isNull = true;
        ok = Request("get", name.text, nullptr, &value, &isNull);
    }
    out = value.c_str();
    return ok;
}

bool LiveFlashRenderer::CallExternalEntry(const String& name) {
    NoteWrite(LiveChannel());
    return Request("entry", name.text, nullptr, nullptr, nullptr);
}

bool LiveFlashRenderer::SetEventListener(IFlashEventListener* listener) {
    listener_ = listener;
    if (channel_) channel_->SetListener(listener, source_);
    return true;
}

bool LiveFlashRenderer::PutVariable(const String& name, const String& value) { return SetVariable(name, value); }

// ---- Extras -----------------------------------------------------------------

void LiveFlashRenderer::SetClosedCallback(std::function<void(const std::string&)> callback) {
    closedCallback_ = callback;
    if (channel_) channel_->SetClosedCallback(std::move(callback));
}

bool LiveFlashRenderer::IsShowing() { return channel_ && channel_->Shown(); }

bool LiveFlashRenderer::PerformAction(const std::string& actionJson, std::string* errorOut) {
    std::string ignored;
    std::string& error = errorOut != nullptr ? *errorOut : ignored;
    json action = json::parse(actionJson, nullptr, false);
    if (!action.is_object() || !action.contains("op") || !action["op"].is_string()) {
        error = "an action is a JSON object with an \"op\"";
        return false;
    }
    const std::string op = action["op"];
    if (!kUserActions.count(op)) {
        error = "unknown action \"" + op + "\"";
        return false;
    }
    auto channel = LiveChannel();
    if (!channel) {
        error = "the Flash player is not showing a movie";
        return false;
    }
    int timeout = options_.requestTimeoutMs;
    if (op == "wait" && action.contains("ms") && action["ms"].is_number()) {
        timeout += static_cast<int>(action["ms"].get<double>());
    }
    NoteWrite(channel);  // the user's action may change what the movie holds
    Channel::Answer answer;
    const bool answered = channel->Call(action, timeout, answer);
    const std::string earlier = channel->TakeFailure();
    if (!answered || !answer.ok) {
        error = op + ": " + answer.error;
        return false;
    }
    if (!earlier.empty()) {
        error = earlier;
        Fail(earlier);
        return false;
    }
    return true;
}

std::string LiveFlashRenderer::LastShowReport() { return lastShowReport_; }

}  // namespace TolvHost
