// "-" for a file a command reads or writes: standard input or output. The
// host reads and writes dictionary files by path, so the stream goes
// through a file of a private temporary folder (0700, removed after) whose
// path stands in for "-"; messages name "-" again.
#pragma once

#include <cstddef>
#include <string>

namespace Tolv {

constexpr const char* kStandardStream = "-";

// All of standard input into out, refused past limit bytes (named what in
// the message, "a key file"). False with a message.
bool ReadStandardInput(std::size_t limit, const char* what, std::string& out, std::string* error);

class StreamFile {
public:
    StreamFile() = default;
    ~StreamFile();
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    // given is what the user wrote. For "-" makes the private file; with
    // forReading, copies standard input into it (at most the dictionary
    // file limit). Any other name is used as it is. False with a message.
    bool Open(const std::string& given, bool forReading, std::string* error);
    // The path to hand to the host: the private file, or given.
    const std::string& Path() const { return path_; }
    bool IsStream() const { return !folder_.empty(); }
    // message with the private file's path spelled as "-".
    std::string Named(const std::string& message) const;
    // For "-" opened for writing: copies the private file to standard
    // output. True for any other name.
    bool WriteOut(std::string* error) const;

private:
    std::string path_;
    std::string folder_;  // the private folder, "" when given is a real name
};

}  // namespace Tolv
