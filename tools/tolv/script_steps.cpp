#include "tools/tolv/script_steps.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "host/json_nesting.h"
#include "platform/files.h"

namespace Tolv {

namespace {

// A step is a flat object with a few points in it; a little room beyond.
constexpr int kMaxNesting = 16;

bool Fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

}  // namespace

bool ParseScriptSteps(const std::string& text, std::vector<std::string>& steps, std::string* error) {
    const std::size_t deep = TolvHost::JsonTooDeepAt(text, kMaxNesting);
    if (deep != std::string::npos) {
        return Fail(error, "nested more than " + std::to_string(kMaxNesting) + " levels deep at byte " +
                               std::to_string(deep + 1));
    }
    const nlohmann::json script = nlohmann::json::parse(text, nullptr, false);
    if (script.is_discarded() || !script.is_array()) {
        return Fail(error, "a script is a JSON array of steps");
    }
    std::vector<std::string> parsed;
    parsed.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        const nlohmann::json& step = script[i];
        if (!step.is_object() || !step.contains("op") || !step["op"].is_string()) {
            return Fail(error, "step " + std::to_string(i + 1) + " is not an object with an \"op\"");
        }
        parsed.push_back(step.dump());
    }
    steps.insert(steps.end(), parsed.begin(), parsed.end());
    return true;
}

bool ReadScriptFile(const std::string& path, std::vector<std::string>& steps, std::string* error) {
    std::string text;
    std::string reason;
    if (!TolvPlatform::Files::ReadRegularFile(path, kScriptFileLimit, text, &reason)) {
        return Fail(error, path + ": cannot read the script: " + reason);
    }
    if (!ParseScriptSteps(text, steps, &reason)) return Fail(error, path + ": " + reason);
    return true;
}

}  // namespace Tolv
