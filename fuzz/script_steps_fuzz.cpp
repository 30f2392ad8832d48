// tolv configure's --script reader: any bytes as the script file's text.
// Each accepted step must be a JSON object with a text "op".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/tolv/script_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> steps;
    std::string error;
    if (!Tolv::ParseScriptSteps(text, steps, &error)) {
        if (error.empty() || !steps.empty()) std::abort();
        return 0;
    }
    for (const std::string& step : steps) {
        const nlohmann::json object = nlohmann::json::parse(step, nullptr, false);
        if (!object.is_object() || !object.contains("op") || !object["op"].is_string()) std::abort();
    }
    return 0;
}
