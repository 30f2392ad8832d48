// One line of the Flash player driver's output, read: the driver
// (host/flash_player/driver.mjs) writes one JSON object a line, either an
// answer {"id": n, "ok": bool, "result": ..., "error": "..."} or an event
// {"event": "fscommand", "command": "...", "args": "..."} /
// {"event": "closed", "reason": "..."}. The driver is our own program, but
// the browser and the movie feed what it says, so nothing in a line is
// trusted: a member of the wrong type reads as absent. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace TolvHost {

struct DriverMessage {
    enum class Kind {
        kUnreadable,  // not a JSON object (or too deeply nested)
        kFsCommand,   // command, argument
        kClosed,      // reason
        kOtherEvent,  // an event of another name: nothing to do
        kAnswer,      // id, ok, result, error
        kOther,       // an object that is neither: nothing to do
    };
    Kind kind = Kind::kUnreadable;
    std::string command, argument;
    std::string reason;
    std::int64_t id = 0;
    bool ok = false;
    nlohmann::json result;
    std::string error;
};

// Reads one line (without its line end). Throws nothing but std::bad_alloc.
DriverMessage ReadDriverMessage(const std::string& line);

}  // namespace TolvHost
