// swf_dump FILE: prints the header and the tag list of an uncompressed SWF file.
#include <cstdio>
#include <cstring>
#include <string>

#include "authoring/swf/swf_reader.h"
#include "platform/files.h"

namespace {
// The largest movie swf_dump reads.
constexpr TolvPlatform::Files::SizeLimit kMovieFile{64u * 1024 * 1024, "a movie"};
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fprintf(argc == 2 ? stdout : stderr,
                     "usage: swf_dump FILE.swf\nPrints the header and tags of an uncompressed SWF file.\n");
        return argc == 2 ? 0 : 2;
    }
    std::string content, problem;
    if (!TolvPlatform::Files::ReadRegularFile(argv[1], kMovieFile, content, &problem)) {
        std::fprintf(stderr, "swf_dump: %s: cannot read: %s\n", argv[1], problem.c_str());
        return 1;
    }
    const tolv::swf::Bytes bytes(content.begin(), content.end());
    try {
        std::fputs(tolv::swf::Dump(tolv::swf::ReadMovie(bytes)).c_str(), stdout);
    } catch (const tolv::swf::ReadError& e) {
        std::fprintf(stderr, "swf_dump: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
