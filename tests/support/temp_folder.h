// A fresh folder under the temporary folder for one test, removed after it.
#pragma once

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"

namespace TolvTesting {

class TempFolder {
public:
    TempFolder() {
        // Shared by all instances, so two folders of one process differ even if the random number
        // repeats, as in tolv-test-7-0 and tolv-test-7-1.
        static std::atomic<int> counter{0};
        std::random_device random;
        path_ = std::filesystem::path(TolvPlatform::Files::TempDirectory()) /
                ("tolv-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // With an error code, remove_all reports a failed removal here instead of throwing out of
        // the destructor; the folder then stays behind.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy's destructor would remove the folder while the other object still used it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Only builds the path and creates nothing.
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }
    // Names of the folder's entries, sorted.
    std::string Listing() const {
        std::string names;
        std::vector<std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            all.push_back(entry.path().filename().string());
        }
        // Directory iteration has no specified order. Files b and a give "a;b;", an empty folder
        // gives "".
        std::sort(all.begin(), all.end());
        for (const auto& name : all) names += name + ";";
        return names;
    }

private:
    std::filesystem::path path_;
};

// The whole file, "" when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    // Binary mode keeps line endings as stored; a failed open yields no characters.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace TolvTesting
