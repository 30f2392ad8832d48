/*
 * Turns a configure script into the compact JSON steps the player takes. ReadScriptFile loads the
 * text and hands it to ParseScriptSteps, which checks nesting, parses, and treats each step in one
 * of two ways: a step with an "op" has its numbers checked and is passed on, and one without is
 * expanded by ExpandNamed, which looks names up in the MovieElements table. The first bad step
 * ends the work with a reason, and the caller's list grows only when the whole script is good.
 */
#include "tools/tolv/script_steps.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "host/json_nesting.h"
#include "platform/files.h"
#include "platform/terminal_text.h"

namespace Tolv {

namespace {

// A step is a flat object with a few points in it; a little room beyond.
constexpr int kMaxNesting = 16;

// Returns false so that a caller can set the message and leave in one statement; a null error
// drops the message.
bool Fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

// The longest wait a step may ask for, and the largest coordinate or other
// number a step may carry: beyond them a number can only be a mistake (or
// overflow what the player computes from it).
constexpr double kMaxWaitMs = 600000;
constexpr double kMaxNumber = 1e6;

// False with the reason when a number in value (at name) is out of range.
bool NumbersInRange(const nlohmann::json& value, const std::string& name, bool isWait, std::string& reason) {
    // Members bring their own key as the name, while array items keep the array's, so a bad number
    // in "from": [1, 2000000] is reported as "from".
    if (value.is_object()) {
        for (const auto& member : value.items()) {
            if (!NumbersInRange(member.value(), member.key(), isWait, reason)) return false;
        }
        return true;
    }
    if (value.is_array()) {
        for (const auto& item : value) {
            if (!NumbersInRange(item, name, isWait, reason)) return false;
        }
        return true;
    }
    // Texts, booleans and null have no range to keep.
    if (!value.is_number()) return true;
    const double number = value.get<double>();
    if (isWait && name == "ms") {
        // The range is tested before the cast, because converting a double that long long cannot
        // hold is undefined. 250 and 250.0 pass; 1.5 truncates to 1, differs and is refused.
        if (number >= 0 && number <= kMaxWaitMs && number == static_cast<double>(static_cast<long long>(number))) {
            return true;
        }
        reason = "\"ms\" is " + value.dump() + "; a wait is a whole number of 0 to 600000 ms";
        return false;
    }
    if (number >= -kMaxNumber && number <= kMaxNumber) return true;
    reason = TolvPlatform::Excerpt(name, "", '"') + " is " + value.dump() +
             ", beyond the -1000000 to 1000000 a step may hold";
    return false;
}

// "Row 3", "row3" and "ROW 3" all become "row3". Only ASCII letters are lowered and only the space
// is dropped; a tab stays and prevents a match.
std::string Folded(const std::string& name) {
    std::string folded;
    for (char c : name) {
        if (c == ' ') continue;
        folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return folded;
}

// A short, printable excerpt of what a step named.
std::string Quoted(const std::string& name) {
    constexpr std::size_t kShown = 40;
    // The cut at 40 bytes can split a UTF-8 character, on which a strict dump would throw; the
    // replace handler prevents that. Non-ASCII characters come out as escapes.
    return nlohmann::json(name.substr(0, kShown)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
           (name.size() > kShown ? "..." : "");
}

nlohmann::json At(const char* op, const MovieElement& element) {
    return nlohmann::json{{"op", op}, {"x", element.x}, {"y", element.y}};
}

// A named step as the player's steps; false with a reason.
bool ExpandNamed(const nlohmann::json& step, std::vector<nlohmann::json>& out, std::string& reason) {
    // Looks one name up for the branches below, setting found on success and reason on failure.
    // The type is tested first because get<std::string>() throws on anything but a text.
    const auto element = [&](const nlohmann::json& name, const MovieElement*& found) {
        if (!name.is_string()) {
            reason = "an element is named by a text";
            return false;
        }
        found = FindMovieElement(name.get<std::string>());
        if (found == nullptr) {
            reason = "the movie has no element " + Quoted(name.get<std::string>()) +
                     " (tolv configure --list-elements names them)";
            return false;
        }
        return true;
    };
    const MovieElement* target = nullptr;
    // The caller passes only objects, so this counts members. It refuses {"click": "Add", "drag":
    // ...}, where the order of the two actions would be unclear.
    if (step.size() != 1) {
        reason = "a named step has one of \"click\", \"type\" or \"drag\" and nothing else";
        return false;
    }
    if (step.contains("click")) {
        if (!element(step["click"], target)) return false;
        out.push_back(At("click", *target));
        return true;
    }
    if (step.contains("type")) {
        const nlohmann::json& type = step["type"];
        // Each contains() must come before the matching [] below: on a const object, [] with a
        // missing key is undefined.
        if (!type.is_object() || !type.contains("field") || !type.contains("text") || !type["text"].is_string()) {
            reason = "\"type\" takes {\"field\": NAME, \"text\": TEXT}";
            return false;
        }
        if (!element(type["field"], target)) return false;
        // The click comes first, so that the field is selected when the text arrives. For the
        // field "Value" this gives a click at 243, 321 and then the "type" step.
        out.push_back(At("click", *target));
        out.push_back({{"op", "type"}, {"text", type["text"]}});
        return true;
    }
    if (step.contains("drag")) {
        const nlohmann::json& drag = step["drag"];
        const MovieElement* to = nullptr;
        if (!drag.is_object() || !drag.contains("from") || !drag.contains("to")) {
            reason = "\"drag\" takes {\"from\": NAME, \"to\": NAME}";
            return false;
        }
        if (!element(drag["from"], target) || !element(drag["to"], to)) return false;
        // Two numbers in braces become a JSON array, while the outer pairs, each starting with a
        // text, become an object. "Row 3" to "Trash" gives from [438, 286] to [513, 457].
        out.push_back({{"op", "drag"}, {"from", {target->x, target->y}}, {"to", {to->x, to->y}}});
        return true;
    }
    reason = "not an object with an \"op\" or a named step (\"click\", \"type\", \"drag\")";
    return false;
}

}  // namespace

// Built once on first use, which the language makes thread-safe, and not changed afterwards, so
// pointers into it stay valid while the program runs normally.
const std::vector<MovieElement>& MovieElements() {
    // The list's rows: 15 of 20 in its own scale, drawn at 167/300 from
    // (383, 259).
    static const std::vector<MovieElement> elements = [] {
        std::vector<MovieElement> all = {
            {"Instance Name", "field", 300, 223},
            {"Flash Variable Dictionary", "check box", 39, 289},
            {"Flash Variable", "field", 243, 289},
            {"Value Dictionary", "check box", 39, 321},
            {"Value", "field", 243, 321},
            {"Add", "button", 189, 352},
            {"Overwrite", "button", 285, 352},
            {"Configure", "button", 207, 459},
            {"Cancel", "button", 363, 459},
            {"Trash", "other", 513, 457},
            {"Mascot", "other", 152, 80},
            {"Scroll Up", "scroll arrow", 528, 266},
            {"Scroll Down", "scroll arrow", 528, 419},
        };
        static const char* const kRows[] = {"Row 1", "Row 2",  "Row 3",  "Row 4",  "Row 5",  "Row 6",  "Row 7", "Row 8",
                                            "Row 9", "Row 10", "Row 11", "Row 12", "Row 13", "Row 14", "Row 15"};
        for (int r = 1; r <= 15; ++r) {
            // The product comes before the division: 100 * 167 / 300 is 55 in integers, while 167
            // / 300 would be 0. So x is 438 for each row. The half step aims at a row's middle,
            // and the cast drops the fraction: row 1 is at 259 + 5.57, so 264, and row 15 at 420.
            all.push_back(
                {kRows[r - 1], "list row", 383 + 100 * 167 / 300, static_cast<int>(259 + (r - 0.5) * 20 * 167 / 300)});
        }
        return all;
    }();
    return elements;
}

// Both sides are folded, so "scrollup" finds "Scroll Up". An empty name matches nothing. The
// pointer is into the shared table and is not the caller's to free.
const MovieElement* FindMovieElement(const std::string& name) {
    const std::string wanted = Folded(name);
    for (const MovieElement& element : MovieElements()) {
        if (Folded(element.name) == wanted) return &element;
    }
    return nullptr;
}

bool ParseScriptSteps(const std::string& text, std::vector<std::string>& steps, std::string* error) {
    // Done before parsing, so that the recursion in NumbersInRange stays shallow whatever the text
    // holds. The offset is reported counting from 1.
    const std::size_t deep = TolvHost::JsonTooDeepAt(text, kMaxNesting);
    if (deep != std::string::npos) {
        return Fail(error, "nested more than " + std::to_string(kMaxNesting) + " levels deep at byte " +
                               std::to_string(deep + 1));
    }
    // With false as the last argument, malformed text yields a discarded value instead of an
    // exception.
    const nlohmann::json script = nlohmann::json::parse(text, nullptr, false);
    if (script.is_discarded() || !script.is_array()) {
        return Fail(error, "a script is a JSON array of steps");
    }
    // Collected apart from steps, so that a fault in the last step does not leave the earlier ones
    // behind in the caller's list.
    std::vector<std::string> parsed;
    parsed.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        const nlohmann::json& step = script[i];
        // "op" decides: a step that has it is never expanded, even if it also holds "click".
        // Anything that is not an object falls through to the check below.
        if (step.is_object() && !step.contains("op")) {
            std::vector<nlohmann::json> expanded;
            std::string reason;
            if (!ExpandNamed(step, expanded, reason)) {
                return Fail(error, "step " + std::to_string(i + 1) + ": " + reason);
            }
            for (const auto& one : expanded)
                parsed.push_back(one.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            continue;
        }
        // is_object() must come first, since [] with a key throws on an array or a number.
        if (!step.is_object() || !step["op"].is_string()) {
            return Fail(error, "step " + std::to_string(i + 1) + " is not an object with an \"op\"");
        }
        std::string reason;
        // The step itself has no name; its members supply theirs. A wait of 1.5 ms or a click with
        // x at 2000000 is refused here.
        if (!NumbersInRange(step, "", step["op"] == "wait", reason)) {
            return Fail(error, "step " + std::to_string(i + 1) + ": " + TolvPlatform::BoundedText(reason, 200));
        }
        parsed.push_back(step.dump());
    }
    // Appended, not assigned, so steps already in the list stay ahead of these.
    steps.insert(steps.end(), parsed.begin(), parsed.end());
    return true;
}

bool ReadScriptFile(const std::string& path, std::vector<std::string>& steps, std::string* error) {
    std::string text;
    std::string reason;
    if (!TolvPlatform::Files::ReadRegularFile(path, kScriptFileLimit, text, &reason)) {
        return Fail(error, path + ": cannot read the script: " + reason);
    }
    // ParseScriptSteps gets the local reason and not error, which may be null, so that the path
    // can be put in front.
    if (!ParseScriptSteps(text, steps, &reason)) return Fail(error, path + ": " + reason);
    return true;
}

}  // namespace Tolv
