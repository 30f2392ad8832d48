// The SWF reader: any bytes as a movie file and as a bare tag list, then
// the dump of what was read. Malformed input may only throw ReadError.
#include <cstddef>
#include <cstdint>

#include "authoring/swf/swf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace swf = tolv::swf;
    try {
        (void)swf::Dump(swf::ReadMovie(swf::Bytes(data, data + size)));
    } catch (const swf::ReadError&) {
    }
    try {
        swf::ReadMovieResult movie;
        movie.tags = swf::ReadTags(data, size);
        (void)swf::Dump(movie);
    } catch (const swf::ReadError&) {
    }
    return 0;
}
