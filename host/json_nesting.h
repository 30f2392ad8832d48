// A guard run before a JSON text from outside is parsed: the parser builds
// one node per opened array or object, and printing or destroying a tree
// goes down it recursively, so a small file of "[[[[..." could take memory
// far beyond its size or the whole stack. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace TolvHost {

// The byte offset (0-based) at which text opens its (maxDepth + 1)-th
// level of arrays and objects, or std::string::npos when it never does.
// Strings are skipped with their escapes; the text need not be valid JSON.
std::size_t JsonTooDeepAt(const std::string& text, int maxDepth);

}  // namespace TolvHost
