// swf_dump FILE: prints the header and the tag list of an uncompressed SWF file.
#include <cstdio>
#include <cstring>
#include <string>

#include "authoring/swf/swf_reader.h"
#include "platform/files.h"
#include "platform/terminal_text.h"

namespace {
// The largest movie swf_dump reads.
constexpr TolvPlatform::Files::SizeLimit kMovieFile{64u * 1024 * 1024, "a movie"};
}  // namespace

// Exits with 0 after a dump or a help request, 1 when the file cannot be read or parsed, and 2 on
// a wrong argument count.
int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is only looked at when it is there.
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        // With exactly one argument this branch means help was asked for, so the text is regular
        // output; otherwise it is an error message.
        std::fprintf(argc == 2 ? stdout : stderr,
                     "usage: swf_dump FILE.swf\nPrints the header and tags of an uncompressed SWF file.\n");
        return argc == 2 ? 0 : 2;
    }
    std::string content, problem;
    if (!TolvPlatform::Files::ReadRegularFile(argv[1], kMovieFile, content, &problem)) {
        std::fprintf(stderr, "swf_dump: %s\n",
                     TolvPlatform::MessageLine(std::string(argv[1]) + ": cannot read: " + problem).c_str());
        return 1;
    }
    const tolv::swf::Bytes bytes(content.begin(), content.end());
    try {
        // A movie's names and texts are outside text: each line cleaned.
        const std::string dump = tolv::swf::Dump(tolv::swf::ReadMovie(bytes));
        // Splits at each newline and prints the pieces. The final newline leaves start at the end
        // of the text, so no empty line follows. Parsing has finished by now, so a rejected file
        // prints no partial dump.
        std::size_t start = 0;
        while (start < dump.size()) {
            std::size_t end = dump.find('\n', start);
            if (end == std::string::npos) end = dump.size();
            std::printf("%s\n", TolvPlatform::TerminalLine(dump.substr(start, end - start)).c_str());
            start = end + 1;
        }
    } catch (const tolv::swf::ReadError& e) {
        std::fprintf(stderr, "swf_dump: %s\n",
                     TolvPlatform::MessageLine(std::string(argv[1]) + ": " + e.what()).c_str());
        return 1;
    }
    return 0;
}
