// PlayerChannel: one running Flash player driver (host/flash_player/driver.mjs)
// and the three threads that serve it. The driver speaks JSON lines on its
// stdin/stdout; a writer thread sends the requests queued since its last
// write in one write (consecutive sets as one line), a reader thread
// matches answers to requests, and the movie's commands go to an event
// thread that calls the listener's OnFlashEvent, one command at a time, in
// the order the movie sent them. Shared (shared_ptr) by its owner and its
// threads, so that a release of the owner from the event thread leaves the
// channel alive until that thread is done with it. Every member may be
// called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/flash_renderer.h"
#include "platform/child_process.h"

namespace TolvHost {

class PlayerChannel : public std::enable_shared_from_this<PlayerChannel> {
    using json = nlohmann::json;
    using IFlashEventListener = TolvWorkFlow::IFlashEventListener;

public:
    struct Answer {
        bool ok = false;
        json result;
        std::string error;
        // How many commands the movie had sent when the answer came (see
        // Commands): those its request caused come before it.
        std::uint64_t commands = 0;
    };

    // Starts node running driver; null with error when it cannot start.
    static std::shared_ptr<PlayerChannel> Start(const std::string& node, const std::string& driver, std::string& error);

    ~PlayerChannel();

    // Sends request and waits for its answer. False when none came (the
    // player ended or timed out); answer.error then says why.
    bool Call(json request, int timeoutMs, Answer& answer);

    // Sends request without waiting for its answer; what stands for it in
    // a later failure is what. The request is marked quiet: the driver
    // answers it only when it fails. The driver runs requests in the order
    // they are written, so the answer of every earlier request has been
    // read by the time a later Call gets its own; a failure among them is
    // kept for TakeFailure. False when the request cannot be written.
    bool Send(json request, std::string what, std::string& error);

    // Send of {"op":"set","name":name,"value":value}, queued without being
    // encoded: the writer sends consecutive sets as one line.
    bool SendSet(std::string name, std::string value, std::string& error);

    // The first failure of a request sent without waiting since the last
    // call ("" when none); it is then forgotten.
    std::string TakeFailure();

    // How many commands the movie has sent so far: a read-back may fetch
    // all variables at once only after a command from the movie.
    std::uint64_t Commands();

    void SetListener(IFlashEventListener* listener, std::int32_t source);

    void SetClosedCallback(std::function<void(const std::string&)> callback);

    void SetShown(bool shown);

    bool Alive();

    bool Shown();

    // Closes the player on request: asks it to close, ends it if it does
    // not, and stops both threads. No closed callback follows.
    void Close();

private:
    struct Event {
        bool closed = false;
        std::string command;
        std::string argument;
    };

    // A request waiting for the writer: a line, or a set's name and value.
    struct Outgoing {
        std::int64_t id = 0;
        bool isSet = false;
        std::string text;  // the line, or the set's name
        std::string value;
    };

    explicit PlayerChannel(std::unique_ptr<TolvPlatform::ChildProcess> child);

    static std::string Dump(const json& request);

    // Queues request for the writer; under mutex_.
    void Queue(Outgoing request);

    void WriteLoop();

    std::string EndedBecause() const;
    // Caller holds mutex_. True, with the reason in error, when no request
    // can be sent.
    bool Refuses(std::string& error) const;

    void ReadLoop();

    void DispatchLoop();

    std::unique_ptr<TolvPlatform::ChildProcess> child_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::condition_variable queued_;
    std::condition_variable idle_;
    std::condition_variable written_;  // outgoing_ has requests, or stop_
    bool alive_ = true;
    bool closing_ = false;
    bool stop_ = false;
    bool shown_ = false;
    bool dispatching_ = false;
    bool inputBroken_ = false;  // a write failed: nothing more reaches the driver
    std::string closedReason_;
    std::int64_t nextId_ = 0;
    std::set<std::int64_t> waiting_;
    std::map<std::int64_t, std::string> unwaited_;  // id -> what it was, for its failure
    std::string unwaitedFailure_;
    std::uint64_t commands_ = 0;
    std::map<std::int64_t, Answer> answers_;
    std::deque<Event> events_;
    std::deque<Outgoing> outgoing_;
    IFlashEventListener* listener_ = nullptr;
    std::int32_t source_ = 0;
    std::function<void(const std::string&)> closedCallback_;
    std::thread reader_;
    std::thread dispatcher_;
    std::thread writer_;
};

}  // namespace TolvHost
