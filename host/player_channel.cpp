/*
 * Requests and answers travel between callers and the driver through queues and id tables that
 * share one mutex. Call, Send and SendSet take the next id and queue under one hold of that lock;
 * WriteLoop drains the queue to the child, and ReadLoop files what comes back by id or passes it
 * on to DispatchLoop as an event. The lock is released for pipe traffic and for calls into the
 * listener or the closed callback, so a slow driver or listener does not block other callers. The
 * matching of answers rests on ids rising in the order the requests are written. Close is what
 * sets stop_, which DispatchLoop needs in order to end.
 */
#include "host/player_channel.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "framework/text_string.h"
#include "host/driver_message.h"
#include "host/file_logger.h"
#include "host/read_limits.h"

namespace TolvHost {

namespace {

using nlohmann::json;
using TolvWorkFlow::String;
using Clock = std::chrono::steady_clock;

// Close spends this twice, first on the answer to the close request and then on the exit, so a
// driver that hangs is killed after about 10 s.
constexpr int kCloseGraceMs = 5000;

}  // namespace

PlayerChannel::PlayerChannel(std::unique_ptr<TolvPlatform::ChildProcess> child) : child_(std::move(child)) {}

// Each thread holds a shared_ptr to the channel, so the last reference may be dropped by one of
// these threads itself. It cannot join itself, and destroying a joinable std::thread terminates
// the process, hence the detach.
PlayerChannel::~PlayerChannel() {
    if (reader_.joinable()) reader_.detach();
    if (dispatcher_.joinable()) dispatcher_.detach();
    if (writer_.joinable()) writer_.detach();
}

// A dead player is reported as not running even when its input broke as well. The error is left
// untouched when requests can be sent.
bool PlayerChannel::Refuses(std::string& error) const {
    if (alive_ && !inputBroken_) return false;
    error = (alive_ ? "the Flash player does not take requests" : "the Flash player is not running") + EndedBecause();
    return true;
}

// Reads closedReason_, so the caller holds mutex_. With a reason the message becomes, for example,
// "the Flash player is not running (the player ended with exit code 3)"; without one nothing is
// added.
std::string PlayerChannel::EndedBecause() const {
    return closedReason_.empty() ? std::string() : " (" + closedReason_ + ")";
}

std::shared_ptr<PlayerChannel> PlayerChannel::Start(const std::string& node, const std::string& driver,
                                                    std::string& error) {
    auto child = TolvPlatform::ChildProcess::Start(node, {driver}, &error);
    if (!child) return nullptr;
    auto channel = std::shared_ptr<PlayerChannel>(new PlayerChannel(std::move(child)));
    // The captured shared_ptr keeps the channel alive for as long as the thread runs, so dropping
    // the caller's reference does not end it; Close has to be called.
    channel->reader_ = std::thread([self = channel] { self->ReadLoop(); });
    channel->dispatcher_ = std::thread([self = channel] { self->DispatchLoop(); });
    channel->writer_ = std::thread([self = channel] { self->WriteLoop(); });
    return channel;
}

// Blocks the caller until ReadLoop files an answer under this id. It may be used from inside
// OnFlashEvent, because answers arrive on the reader thread and not on the event thread. A true
// result means that an answer came, which may itself carry ok = false.
bool PlayerChannel::Call(json request, int timeoutMs, Answer& answer) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (Refuses(answer.error)) return false;
    // The id is taken and the request queued in one hold of the lock: the
    // driver answers in the order of the ids.
    const std::int64_t id = ++nextId_;
    // ReadLoop drops answers whose id is neither here nor in unwaited_, so the id is entered
    // before the lock is let go.
    waiting_.insert(id);
    request["id"] = id;
    Queue({id, false, Dump(request), {}});
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool got =
        answered_.wait_until(hold, deadline, [&] { return answers_.count(id) || !alive_ || inputBroken_; });
    // From here on a late answer is discarded by the reader instead of staying in answers_ with
    // nobody to fetch it.
    waiting_.erase(id);
    auto found = answers_.find(id);
    // Looked up before the failure cases, so an answer that arrived just before the player ended
    // is still delivered.
    if (found != answers_.end()) {
        answer = std::move(found->second);
        answers_.erase(found);
        return true;
    }
    answer.error = !got           ? "no answer from the Flash player within " + std::to_string(timeoutMs / 1000) + " s"
                   : inputBroken_ ? "the Flash player does not take requests" + EndedBecause()
                                  : "the Flash player ended" + EndedBecause();
    return false;
}

bool PlayerChannel::Send(json request, std::string what, std::string& error) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Refuses(error)) return false;
    const std::int64_t id = ++nextId_;
    // Entered under the same lock as the queueing, so the reader knows the id before an answer can
    // come. True from here means queued, not carried out.
    unwaited_.emplace(id, std::move(what));
    request["id"] = id;
    // Answered only when it fails: the answer of a later request tells
    // that it went well.
    request["quiet"] = true;
    Queue({id, false, Dump(request), {}});
    return true;
}

bool PlayerChannel::SendSet(std::string name, std::string value, std::string& error) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Refuses(error)) return false;
    const std::int64_t id = ++nextId_;
    // Every set has its own id although many may share a line, so a failure can be traced to its
    // variable: in a line whose first id is 7, id 8 is the second pair. The name is copied here
    // before the next statement moves it away.
    unwaited_.emplace(id, "set " + name);
    Queue({id, true, std::move(name), std::move(value)});
    return true;
}

void PlayerChannel::Queue(Outgoing request) {
    // The writer is woken only by the first request after it took the last
    // ones: those that follow while it writes go with its next write.
    const bool wake = outgoing_.empty();
    outgoing_.push_back(std::move(request));
    if (wake) written_.notify_one();
}

std::string PlayerChannel::Dump(const json& request) {
    // JSON carries UTF-8 only: bytes that are not go as U+FFFD rather than
    // making the request throw (the node's texts come from JSON files, so
    // they are UTF-8 already).
    return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Only the swap happens under the lock; encoding and writing do not, so callers can go on queueing
// while a write blocks.
void PlayerChannel::WriteLoop() {
    std::deque<Outgoing> batch;
    std::string lines;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            written_.wait(hold, [&] { return stop_ || !outgoing_.empty(); });
            if (stop_) return;
            // The batch was cleared at the end of the last round, so the swap leaves outgoing_
            // empty, which is the state in which Queue wakes this thread again.
            batch.swap(outgoing_);
        }
        // Everything queued meanwhile goes in one write; consecutive sets go
        // as one line, {"op":"sets","id":first,"quiet":true,"pairs":[name,
        // value, ...]}, whose pairs have the ids first, first + 1, ...
        lines.clear();
        // Queued ids 4 (a line), 5 and 6 (sets) and 7 (a line) give three lines: 4, one "sets"
        // with id 5 and four entries in pairs, and 7. The body moves i itself because a run of
        // sets takes several entries. One id is enough for a run, since ids are taken in queue
        // order without gaps.
        for (std::size_t i = 0; i < batch.size();) {
            if (!batch[i].isSet) {
                lines += batch[i].text;
                lines += '\n';
                ++i;
                continue;
            }
            json pairs = json::array();
            const std::int64_t first = batch[i].id;
            for (; i < batch.size() && batch[i].isSet; ++i) {
                pairs.push_back(std::move(batch[i].text));
                pairs.push_back(std::move(batch[i].value));
            }
            lines += Dump(json{{"op", "sets"}, {"id", first}, {"quiet", true}, {"pairs", std::move(pairs)}});
            lines += '\n';
        }
        batch.clear();
        lines.pop_back();  // WriteLine ends the last line
        if (!child_->WriteLine(lines)) {
            // A failed write is final: the thread ends, later requests are refused, and callers
            // waiting in Call are woken to fail now and not at their timeout.
            std::lock_guard<std::mutex> hold(mutex_);
            inputBroken_ = true;
            outgoing_.clear();
            answered_.notify_all();
            return;
        }
    }
}

std::string PlayerChannel::TakeFailure() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string failure;
    // The swap empties the stored text, which lets the reader record the next failure.
    failure.swap(unwaitedFailure_);
    return failure;
}

std::uint64_t PlayerChannel::Commands() {
    std::lock_guard<std::mutex> hold(mutex_);
    return commands_;
}

// Commands still queued go to the listener set when their turn comes, with its source, or are
// dropped when it is null. The caller must not hold a lock that the old listener needs to finish,
// because this waits for a call in progress.
void PlayerChannel::SetListener(IFlashEventListener* listener, std::int32_t source) {
    std::unique_lock<std::mutex> hold(mutex_);
    listener_ = listener;
    source_ = source;
    // Once we return, the old listener is not in a call (unless we are
    // that call).
    if (std::this_thread::get_id() != dispatcher_.get_id()) {
        idle_.wait(hold, [&] { return !dispatching_; });
    }
}

// Unlike SetListener this does not wait: DispatchLoop runs a copy, so the old callback may still
// be running after the return.
void PlayerChannel::SetClosedCallback(std::function<void(const std::string&)> callback) {
    std::lock_guard<std::mutex> hold(mutex_);
    closedCallback_ = std::move(callback);
}

void PlayerChannel::SetShown(bool shown) {
    // ReadLoop checks this flag when the player ends: a player that is not shown then gets no
    // closed event.
    std::lock_guard<std::mutex> hold(mutex_);
    shown_ = shown;
}

bool PlayerChannel::Alive() {
    std::lock_guard<std::mutex> hold(mutex_);
    return alive_;
}

bool PlayerChannel::Shown() {
    std::lock_guard<std::mutex> hold(mutex_);
    return alive_ && shown_;
}

void PlayerChannel::Close() {
    bool alive;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Set before the driver is asked to close, so that ReadLoop takes the end that follows as
        // wanted and queues no closed event.
        closing_ = true;
        listener_ = nullptr;
        alive = alive_;
    }
    // The lock is already released here, because Call takes it itself. The answer does not matter,
    // as the exit is awaited below.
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
        // Set only once the process has been waited for, so the writer could still send the close
        // request. Changing it under the mutex keeps a thread that is about to sleep from missing
        // the wake-up.
        std::lock_guard<std::mutex> hold(mutex_);
        stop_ = true;
    }
    queued_.notify_all();
    written_.notify_all();
    const auto self = std::this_thread::get_id();
    for (std::thread* thread : {&reader_, &dispatcher_, &writer_}) {
        if (!thread->joinable()) continue;
        // Close may be running on the event thread, from the listener or the closed callback. That
        // thread cannot join itself, so it is detached and ends on its own, kept valid by its
        // shared_ptr. The mutex is not held here, since the others need it to finish.
        if (thread->get_id() == self) {
            thread->detach();
        } else {
            thread->join();
        }
    }
}

// Runs until the child's output closes, and then marks the player dead. Lines are read and parsed
// without the lock, which is taken only to file the message.
void PlayerChannel::ReadLoop() {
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
            // Counted in output order, so the count copied into an answer covers every command
            // that was read before it.
            ++commands_;
            events_.push_back({false, std::move(message.command), std::move(message.argument)});
            queued_.notify_all();
            continue;
        }
        if (message.kind == DriverMessage::Kind::kClosed) {
            // Only the reason is kept here; the player counts as alive until its output ends.
            closedReason_ = std::move(message.reason);
            continue;
        }
        if (message.kind != DriverMessage::Kind::kAnswer) continue;
        const std::int64_t id = message.id;
        // The driver answers in the order of the requests: those sent
        // before this one without waiting went well unless said otherwise.
        unwaited_.erase(unwaited_.begin(), unwaited_.lower_bound(id));
        // With 3, 4 and 6 outstanding, an answer to 6 has just removed 3 and 4 as successes, and 6
        // itself is judged here. Only the first failure is kept until TakeFailure collects it.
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
        answer.commands = commands_;
        answers_[id] = std::move(answer);
        // All waiting callers share this condition and each checks for its own id, so waking just
        // one could wake the wrong one.
        answered_.notify_all();
    }
    int code = 0;
    // The output can close shortly before the process exits, so up to 2 s are allowed for an exit
    // code, without holding the lock.
    const bool exited = child_->Wait(2000, code);
    std::lock_guard<std::mutex> hold(mutex_);
    alive_ = false;
    // A reason the driver gave itself is preferred to the exit code.
    if (closedReason_.empty()) {
        closedReason_ =
            exited ? "the player ended with exit code " + std::to_string(code) : "the player closed its output";
    }
    if (!closing_ && shown_) {
        // Placed in the same queue as the commands, so the callback runs after the commands the
        // movie sent before the end.
        events_.push_back({true, {}, {}});
        queued_.notify_all();
    }
    answered_.notify_all();
}

void PlayerChannel::DispatchLoop() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        queued_.wait(hold, [&] { return stop_ || !events_.empty(); });
        // Tested before the queue is looked at, so events still waiting when Close stops the
        // channel are dropped.
        if (stop_) return;
        Event event = std::move(events_.front());
        events_.pop_front();
        if (event.closed) {
            // Copied because SetClosedCallback may replace the original once the lock is released.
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
        // Set before the lock is released, so SetListener cannot return while this call still uses
        // the old listener.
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

}  // namespace TolvHost
