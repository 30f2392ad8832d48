// Writes the data model of swf_model.h as an uncompressed SWF file.
// Pure functions on values; any thread. Values the file cannot represent
// (a style index beyond its array, alpha in a DefineShape 1/2, an edge delta
// or a tag too large) throw WriteError naming the tag and the problem.
#pragma once

#include <stdexcept>
#include <string>

#include "authoring/swf/swf_model.h"

namespace tolv::swf {

class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bit-packed fields, most significant bit first, as the file stores them.
class BitWriter {
public:
    explicit BitWriter(Bytes& out) : out_(out) {}
    ~BitWriter() { Align(); }
    BitWriter(const BitWriter&) = delete;
    BitWriter& operator=(const BitWriter&) = delete;

    void WriteUB(std::uint32_t value, int bits);
    void WriteSB(std::int32_t value, int bits);
    // Pads the current byte with zero bits.
    void Align();

private:
    Bytes& out_;
    std::uint8_t current_ = 0;
    int used_ = 0;
};

// Smallest bit count that holds a signed value (at least 1 for non-zero).
int SignedBits(std::int32_t value);
// Smallest bit count that holds an unsigned value.
int UnsignedBits(std::uint32_t value);

// Structures shared by several tags; each ends byte-aligned.
void WriteRect(Bytes& out, const Rect& rect);
void WriteMatrix(Bytes& out, const Matrix& matrix);
void WriteColorTransform(Bytes& out, const ColorTransform& cx);  // CXFORMWITHALPHA
void WriteShape(Bytes& out, const Shape& shape, int shapeVersion, bool withStyles);
void WriteSoundInfo(Bytes& out, const SoundInfo& info);

// One tag with its header, for a movie of the given version.
Bytes EncodeTag(const Tag& tag, std::uint8_t version);
Bytes EncodeControlTag(const ControlTag& tag, std::uint8_t version);

// The whole file: header, tags, End.
Bytes WriteMovie(const Movie& movie);

// Writes the movie to path with the platform's atomic replace, so a failed
// build never leaves half a movie (or an emptied one) behind. A movie that
// cannot be encoded throws WriteError as WriteMovie does; a file that cannot
// be written answers false with the path and the reason in *error.
bool WriteMovieFile(const Movie& movie, const std::string& path, std::string* error);

// Bounds of a shape's edges, widened by half the widest line.
Rect ShapeBounds(const Shape& shape);

}  // namespace tolv::swf
