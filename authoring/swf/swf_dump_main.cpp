// swf_dump FILE: prints the header and the tag list of an uncompressed SWF file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "authoring/swf/swf_reader.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: swf_dump FILE.swf\nPrints the header and tags of an uncompressed SWF file.\n");
        return argc == 2 ? 0 : 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "swf_dump: %s: cannot open file\n", argv[1]);
        return 1;
    }
    tolv::swf::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        std::fputs(tolv::swf::Dump(tolv::swf::ReadMovie(bytes)).c_str(), stdout);
    } catch (const tolv::swf::ReadError& e) {
        std::fprintf(stderr, "swf_dump: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
