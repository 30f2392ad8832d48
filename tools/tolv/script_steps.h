// The steps of a tolv configure --script file: a JSON array of user
// actions, each an object as the Flash player takes it
// ({"op": "click", "x": 207, "y": 459}). Pure apart from the file read;
// any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace Tolv {

// The largest --script file read: a list of user actions.
constexpr TolvPlatform::Files::SizeLimit kScriptFileLimit{4u * 1024 * 1024, "a script file"};

// Each step of text as one compact JSON object text, in order. False with a
// reason (without the file name) in *error (when given) when text is not
// such an array; steps is then unchanged. Throws nothing but std::bad_alloc.
bool ParseScriptSteps(const std::string& text, std::vector<std::string>& steps, std::string* error);

// Reads path (a regular file within the script limit) and parses it. The
// reason names the file.
bool ReadScriptFile(const std::string& path, std::vector<std::string>& steps, std::string* error);

}  // namespace Tolv
