// The movie's ActionScript sources: every *.as file of a folder, cut into
// sections that begin with a line "//@ <name>". A section compiles alone;
// the lines outside it are blanked, so compiler messages keep the file's own
// line numbers. Single-threaded; errors throw std::runtime_error naming the
// file (and, from the compiler, the line).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "authoring/swf/swf_model.h"

namespace tolv::config_movie {

class ScriptLibrary {
public:
    ScriptLibrary(const std::string& folder, int swfVersion);

    // Action bytes of section `name` of file `file` (base name without .as).
    tolv::swf::Bytes Compile(const std::string& file, const std::string& section);
    // Sections never asked for: a name typed wrong in the declaration or the script.
    std::vector<std::string> Unused() const;
    // Every file read, for build dependencies.
    std::vector<std::string> Files() const;

private:
    struct Section {
        std::string path;
        std::string source;  // the whole file with other sections blanked
        bool used = false;
    };
    int version_;
    std::map<std::string, Section> sections_;  // "file/section"
    std::vector<std::string> files_;
};

}  // namespace tolv::config_movie
