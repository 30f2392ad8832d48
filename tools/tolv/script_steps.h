// The steps of a tolv configure --script file: a JSON array of user
// actions, each an object as the Flash player takes it
// ({"op": "click", "x": 207, "y": 459}), or a step that names one of the
// configuration movie's elements instead of its stage point:
//   {"click": "Add"}                                   a click on it
//   {"type": {"field": "Value", "text": "..."}}        a click on the field, then the text typed
//   {"drag": {"from": "Row 3", "to": "Trash"}}          a drag from one to the other
// Names compare without regard to case or spaces. Pure apart from the file
// read; any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace Tolv {

// The largest --script file read: a list of user actions.
constexpr TolvPlatform::Files::SizeLimit kScriptFileLimit{4u * 1024 * 1024, "a script file"};

// One element of the configuration movie a script may name.
struct MovieElement {
    const char* name;
    const char* kind;  // "button", "field", "check box", "list row", "scroll arrow", "other"
    int x, y;          // its middle, in stage pixels from the top left
};

// Every element, in the order a person meets them on the stage.
const std::vector<MovieElement>& MovieElements();

// The element called name (any case, spaces ignored), or null.
const MovieElement* FindMovieElement(const std::string& name);

// Each step of text as one compact JSON object text, in order (a named
// step may become more than one). False with a reason (without the file
// name) in *error (when given) when text is not such an array or names an
// element the movie has not; steps is then unchanged. Throws nothing but
// std::bad_alloc.
bool ParseScriptSteps(const std::string& text, std::vector<std::string>& steps, std::string* error);

// Reads path (a regular file within the script limit) and parses it. The
// reason names the file.
bool ReadScriptFile(const std::string& path, std::vector<std::string>& steps, std::string* error);

}  // namespace Tolv
