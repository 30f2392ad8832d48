// The reader of the Flash player driver's lines: what each kind of line
// becomes, and lines of the wrong shape, which must read as nothing rather
// than throw in the renderer's reader thread.
#include <gtest/gtest.h>

#include <string>

#include "host/driver_message.h"

namespace {

using TolvHost::DriverMessage;
using TolvHost::ReadDriverMessage;
using Kind = DriverMessage::Kind;

TEST(DriverMessage, EachLineReadsAsWhatItIsAndWrongShapesAsNothing) {
    const struct {
        std::string line;
        Kind kind;
        std::string text;  // command/argument, reason, or error
        std::int64_t id;
        bool ok;
    } cases[] = {
        {R"({"id": 7, "ok": true, "result": "3"})", Kind::kAnswer, "", 7, true},
        {R"({"id": 8, "ok": false, "error": "no movie"})", Kind::kAnswer, "no movie", 8, false},
        {R"({"event": "fscommand", "command": "Button", "args": "Configure"})", Kind::kFsCommand, "Button/Configure", 0,
         false},
        {R"({"event": "closed", "reason": "window closed"})", Kind::kClosed, "window closed", 0, false},
        {R"({"event": "closed"})", Kind::kClosed, "closed", 0, false},
        {R"({"event": "trace", "text": "x"})", Kind::kOtherEvent, "", 0, false},
        // Members of the wrong type read as absent.
        {R"({"event": 5})", Kind::kOtherEvent, "", 0, false},
        {R"({"event": "fscommand", "command": [1], "args": {"a": 1}})", Kind::kFsCommand, "/", 0, false},
        {R"({"event": "closed", "reason": null})", Kind::kClosed, "closed", 0, false},
        {R"({"id": 9, "ok": "yes", "error": 12})", Kind::kAnswer, "", 9, false},
        // The player's own words are quoted in part when long.
        {"{\"id\": 3, \"ok\": false, \"error\": \"" + std::string(100000, 'e') + "\"}", Kind::kAnswer,
         std::string(200, 'e') + "... (100000 bytes)", 3, false},
        {"{\"event\": \"closed\", \"reason\": \"" + std::string(300, 'r') + "\"}", Kind::kClosed,
         std::string(200, 'r') + "... (300 bytes)", 0, false},
        {R"({"id": "9", "ok": true})", Kind::kOther, "", 0, false},
        {R"({"id": 18446744073709551615, "ok": true})", Kind::kOther, "", 0, false},
        {R"({"id": 1.5, "ok": true})", Kind::kOther, "", 0, false},
        {"[1, 2]", Kind::kUnreadable, "", 0, false},
        {"not json", Kind::kUnreadable, "", 0, false},
        {"", Kind::kUnreadable, "", 0, false},
        {"{\"id\": 1, \"result\": " + std::string(100000, '[') + std::string(100000, ']') + "}", Kind::kUnreadable, "",
         0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        const DriverMessage m = ReadDriverMessage(c.line);
        EXPECT_EQ(m.kind, c.kind);
        if (m.kind == Kind::kFsCommand) {
            EXPECT_EQ(m.command + "/" + m.argument, c.text);
        }
        if (m.kind == Kind::kClosed) {
            EXPECT_EQ(m.reason, c.text);
        }
        if (m.kind == Kind::kAnswer) {
            EXPECT_EQ(m.id, c.id);
            EXPECT_EQ(m.ok, c.ok);
            EXPECT_EQ(m.error, c.text);
        }
    }
}

}  // namespace
