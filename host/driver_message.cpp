/*
 * Sorts one line of driver output into a DriverMessage in stages: nesting depth first, then JSON
 * syntax, then the members. An object with an event member is settled as an event before its id is
 * looked at, so one that carries both never counts as an answer. Fields that do not belong to the
 * chosen kind keep their defaults.
 */
#include "host/driver_message.h"

#include "host/json_nesting.h"
#include "platform/terminal_text.h"

namespace TolvHost {

namespace {

using nlohmann::json;

// Answers carry a variable's value or a start-up report: a few levels.
constexpr int kMaxNesting = 64;

std::string TextMember(const json& object, const char* name, const std::string& otherwise) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : otherwise;
}

}  // namespace

DriverMessage ReadDriverMessage(const std::string& line) {
    DriverMessage message;
    if (JsonTooDeepAt(line, kMaxNesting) != std::string::npos) return message;
    // With exceptions off, broken JSON yields a discarded value, which fails the object test below
    // just as a bare number or an array does.
    json object = json::parse(line, nullptr, false);
    if (!object.is_object()) return message;
    auto event = object.find("event");
    if (event != object.end()) {
        const std::string name = event->is_string() ? event->get<std::string>() : std::string();
        if (name == "fscommand") {
            message.kind = DriverMessage::Kind::kFsCommand;
            message.command = TextMember(object, "command", "");
            message.argument = TextMember(object, "args", "");
        } else if (name == "closed") {
            message.kind = DriverMessage::Kind::kClosed;
            message.reason =
                TolvPlatform::Excerpt(TextMember(object, "reason", "closed"), "", '\0', TolvPlatform::kReportBytes);
        } else {
            message.kind = DriverMessage::Kind::kOtherEvent;
        }
        return message;
    }
    auto id = object.find("id");
    // Signed and unsigned integers pass this test, but 7.0 or "7" does not, so an object with such
    // an id ends as kOther.
    if (id == object.end() || !id->is_number_integer()) {
        message.kind = DriverMessage::Kind::kOther;
        return message;
    }
    message.kind = DriverMessage::Kind::kAnswer;
    // An unsigned id above the signed range cannot be one we sent.
    if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        // For example, 9223372036854775808 is one past INT64_MAX and would turn negative if read
        // as signed.
        message.kind = DriverMessage::Kind::kOther;
        return message;
    }
    message.id = id->get<std::int64_t>();
    auto ok = object.find("ok");
    message.ok = ok != object.end() && ok->is_boolean() && ok->get<bool>();
    auto result = object.find("result");
    if (result != object.end()) message.result = std::move(*result);
    // The player's own words reach messages: quoted in part when long.
    message.error = TolvPlatform::Excerpt(TextMember(object, "error", ""), "", '\0', TolvPlatform::kReportBytes);
    return message;
}

}  // namespace TolvHost
