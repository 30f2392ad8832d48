/*
 * Reads the .as files of a folder once, at construction, and cuts each into named sections kept in
 * a map under "file/section". Nothing is compiled then: Compile looks a key up, marks the section
 * as used and hands its padded text to the AVM1 compiler. Unused lists the keys still unmarked, so
 * its answer means something only after the caller has made all its Compile calls.
 */
#include "resources/config_movie/script_library.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "authoring/avm1/avm1_compiler.h"

namespace tolv::config_movie {
namespace fs = std::filesystem;

ScriptLibrary::ScriptLibrary(const std::string& folder, int swfVersion) : version_(swfVersion) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) throw std::runtime_error(folder + ": cannot read the script folder: " + ec.message());
    std::vector<fs::path> paths;
    for (const auto& entry : it)
        if (entry.path().extension() == ".as") paths.push_back(entry.path());
    // Directory iteration has no specified order; sorting fixes the order of Files() and which
    // faulty file is reported first.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error(path.string() + ": cannot open");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        files_.push_back(path.string());
        const std::string base = path.stem().string();
        // Section boundaries: a "//@ name" line starts one, the next ends it.
        std::vector<std::pair<std::size_t, std::string>> starts;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind("//@ ", 0) == 0) {
                // The file is read in binary, so getline leaves the '\r' of a CRLF line. Left in
                // the name, it would become part of the key and Compile would not find the
                // section.
                std::string name = lines[i].substr(4);
                while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
                starts.emplace_back(i, name);
            }
        }
        for (std::size_t s = 0; s < starts.size(); ++s) {
            const std::size_t from = starts[s].first + 1;
            const std::size_t to = s + 1 < starts.size() ? starts[s + 1].first : lines.size();
            std::ostringstream src;
            for (std::size_t i = 0; i < lines.size(); ++i)
                src << (i >= from && i < to ? lines[i] : std::string()) << '\n';
            const std::string key = base + "/" + starts[s].second;
            // Checked before the assignment below, which would otherwise silently replace the
            // earlier section.
            if (sections_.count(key))
                throw std::runtime_error(path.string() + ": section \"" + starts[s].second + "\" appears twice");
            sections_[key] = Section{path.string(), src.str(), false};
        }
    }
}

tolv::swf::Bytes ScriptLibrary::Compile(const std::string& file, const std::string& section) {
    auto it = sections_.find(file + "/" + section);
    if (it == sections_.end()) throw std::runtime_error(file + ".as: no section \"" + section + "\"");
    // Marked before compiling, so a section that fails to compile still counts as asked for.
    it->second.used = true;
    tolv::avm1::CompileOptions options;
    options.swfVersion = version_;
    options.fileName = it->second.path;
    try {
        return tolv::avm1::Compile(it->second.source, options);
    } catch (const tolv::avm1::CompileError& e) {
        throw std::runtime_error(std::string(e.what()) + " (section \"" + section + "\")");
    }
}

std::vector<std::string> ScriptLibrary::Unused() const {
    std::vector<std::string> out;
    for (const auto& [key, s] : sections_)
        if (!s.used) out.push_back(key);
    return out;
}

std::vector<std::string> ScriptLibrary::Files() const { return files_; }

}  // namespace tolv::config_movie
