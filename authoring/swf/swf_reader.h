// A small reader for uncompressed SWF files: the header, the tag list (with
// the tags of sprites) and a text dump, enough to check what the writer made.
// Pure functions; any thread. Malformed input throws ReadError with the byte
// offset and the problem; every read stays inside its tag, and the work is
// bounded by the limits below (and linear in the file's size).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "authoring/swf/swf_model.h"

namespace tolv::swf {

class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bounds of one read; past them the input is refused with ReadError.
constexpr std::size_t kMaxTags = 1000000;  // in the whole movie, sprites' tags included
constexpr int kMaxSpriteDepth = 16;        // DefineSprite within DefineSprite

struct ReadTag {
    std::uint16_t code = 0;
    Bytes body;                     // a DefineSprite's: its id and frame count only (4 bytes)
    std::vector<ReadTag> children;  // DefineSprite only, End not included
};

struct ReadMovieResult {
    std::uint8_t version = 0;
    std::uint32_t fileLength = 0;
    Rect frameSize;
    std::uint16_t frameRate = 0;  // 8.8
    std::uint16_t frameCount = 0;
    std::vector<ReadTag> tags;  // End not included
};

class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint32_t UB(int bits);
    std::int32_t SB(int bits);
    // Skips to the next whole byte; answers the byte position.
    std::size_t Align();

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t bit_ = 0;
};

ReadMovieResult ReadMovie(const Bytes& file);
std::vector<ReadTag> ReadTags(const std::uint8_t* data, std::size_t size, std::size_t baseOffset = 0);
// A RECT at the start of data; `consumed` receives its byte length.
Rect ReadRect(const std::uint8_t* data, std::size_t size, std::size_t* consumed = nullptr);

const char* TagName(std::uint16_t code);
// One line per tag ("ShowFrame", "FrameLabel \"x\"", "PlaceObject2 depth 3 id 5 name \"n\""...),
// sprite tags indented below their sprite.
std::string Dump(const ReadMovieResult& movie);

}  // namespace tolv::swf
