/*
 * Parses an uncompressed SWF movie into a tree of tags and renders that tree as text. ReadMovie
 * checks the signature and length, reads the bit-packed stage rectangle through BitReader, and
 * passes the rest to ReadTags, which recurses into sprites. Tag bodies are kept as raw bytes, and
 * Dump decodes just the few fields it prints. The two halves treat bad data differently: broken
 * structure throws ReadError while reading, whereas a body too short for its fields merely
 * shortens its line or shows "?" in the dump.
 */
#include "authoring/swf/swf_reader.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace tolv::swf {
namespace {

// Little-endian. Neither helper knows the buffer's size, so the caller must have checked for two
// or four bytes.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) { return U16(p) | (std::uint32_t(U16(p + 2)) << 16); }

// Ends at a zero byte or at the end of the body. A start beyond the end gives an empty string, so
// callers may step forward without checking first.
std::string CString(const Bytes& b, std::size_t at) {
    std::string s;
    while (at < b.size() && b[at] != 0) s.push_back(static_cast<char>(b[at++]));
    return s;
}

// The instance name of a PlaceObject2 body (flag 0x20), skipping the fields before it.
std::string PlaceName(const Bytes& b) {
    // The caller has made sure of three bytes: the flags and a 16-bit depth. The optional fields
    // follow in a fixed order, so each one present must be stepped over to find the name.
    const std::uint8_t flags = b[0];
    std::size_t at = 3;
    if (flags & 0x02) at += 2;
    if (at > b.size()) return "?";  // the body ends before the fields its flags promise
    try {
        if (flags & 0x04) {  // MATRIX
            BitReader r(b.data() + at, b.size() - at);
            if (r.UB(1)) {
                int n = static_cast<int>(r.UB(5));
                // Skips two n-bit values. With n up to 31 this can be 62 bits, more than the
                // result holds, which does not matter as the value is dropped.
                r.UB(2 * n);
            }
            if (r.UB(1)) {
                int n = static_cast<int>(r.UB(5));
                r.UB(2 * n);
            }
            // The translation has no presence bit: its width and both values always follow.
            int n = static_cast<int>(r.UB(5));
            r.SB(n);
            r.SB(n);
            // The reader started at this field, so the aligned byte count is the field's length.
            at += r.Align();
        }
        if (flags & 0x08) {  // CXFORMWITHALPHA
            if (at > b.size()) return "?";
            BitReader r(b.data() + at, b.size() - at);
            // The add bit comes first in the file, and the two declarators are evaluated in that
            // order.
            bool add = r.UB(1), mult = r.UB(1);
            int n = static_cast<int>(r.UB(4));
            for (int i = 0; i < (add ? 4 : 0) + (mult ? 4 : 0); ++i) r.SB(n);
            at += r.Align();
        }
    } catch (const ReadError&) {
        return "?";
    }
    if (flags & 0x10) at += 2;
    return CString(b, at);
}

// Writes one line per tag, with a sprite's children indented two spaces further. The recursion
// goes no deeper than the sprite nesting accepted while reading.
void DumpTags(std::ostringstream& out, const std::vector<ReadTag>& tags, int indent) {
    for (const ReadTag& t : tags) {
        out << std::string(static_cast<std::size_t>(indent) * 2, ' ') << TagName(t.code);
        const Bytes& b = t.body;
        switch (t.code) {
        case code::FrameLabel: out << " \"" << CString(b, 0) << '"'; break;
        case code::SetBackgroundColor:
            if (b.size() >= 3) {
                // Seven characters and the terminating zero.
                char hex[8];
                std::snprintf(hex, sizeof hex, "#%02X%02X%02X", b[0], b[1], b[2]);
                out << ' ' << hex;
            }
            break;
        case code::PlaceObject2:
            if (b.size() >= 3) {
                const std::uint8_t flags = b[0];
                out << " depth " << U16(&b[1]);
                // Without flag 0x02 these bytes belong to another field.
                if ((flags & 0x02) && b.size() >= 5) out << " id " << U16(&b[3]);
                if (flags & 0x01) out << " move";
                if (flags & 0x20) out << " name \"" << PlaceName(b) << '"';
                if (flags & 0x80) out << " clipactions";
            }
            break;
        case code::ExportAssets:
            if (b.size() >= 2) {
                std::size_t at = 2;
                // The count comes from the file, so the loop also ends when the body does.
                for (unsigned i = 0; i < U16(&b[0]) && at + 2 <= b.size(); ++i) {
                    std::string name = CString(b, at + 2);
                    out << ' ' << U16(&b[at]) << "=\"" << name << '"';
                    // Id, name and its terminating zero: a two-letter name takes 5 bytes.
                    at += 2 + name.size() + 1;
                }
            }
            break;
        case code::DefineFont2:
            // Byte 4 holds the name's length, which is cut to the bytes that follow it.
            if (b.size() >= 5)
                out << " id " << U16(&b[0]) << " \""
                    << std::string(b.begin() + 5, b.begin() + 5 + std::min<std::size_t>(b[4], b.size() - 5)) << '"';
            break;
        case code::DoAction: out << ' ' << b.size() << " bytes"; break;
        default:
            // Other tags show their first two bytes as an id, except ShowFrame, which gets none,
            // and RemoveObject2, which starts with a depth.
            if (b.size() >= 2 && t.code != code::ShowFrame && t.code != code::RemoveObject2)
                out << " id " << U16(&b[0]);
            else if (t.code == code::RemoveObject2 && b.size() >= 2)
                out << " depth " << U16(&b[0]);
        }
        out << '\n';
        DumpTags(out, t.children, indent + 1);
    }
}

}  // namespace

// Takes the highest bit of each byte first: from 0xB0 (10110000), UB(3) gives 5 and then UB(5)
// gives 16. Zero bits give 0 and read nothing; beyond 32 bits only the last 32 are kept.
std::uint32_t BitReader::UB(int bits) {
    std::uint32_t v = 0;
    for (int i = 0; i < bits; ++i) {
        if (bit_ / 8 >= size_) throw ReadError("bit field runs past the end at byte " + std::to_string(bit_ / 8));
        v = (v << 1) | ((data_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
        ++bit_;
    }
    return v;
}

// Reads two's complement by copying the top bit upwards: the bits 110 read as 6, and with the
// higher bits set become -2. Widths 0 and 32 are kept away from the shifts, which would be
// undefined for them.
std::int32_t BitReader::SB(int bits) {
    if (bits == 0) return 0;
    std::uint32_t v = UB(bits);
    if (bits < 32 && (v & (1u << (bits - 1)))) v |= ~((1u << bits) - 1);
    return static_cast<std::int32_t>(v);
}

// Moves to the next byte boundary, or stays if already on one, and returns the bytes used so far:
// bit 13 becomes 16, giving 2.
std::size_t BitReader::Align() {
    bit_ = (bit_ + 7) / 8 * 8;
    return bit_ / 8;
}

// Five bits give the width of the four signed values after them: width 15 takes 5 + 60 = 65 bits,
// so 9 bytes are consumed. Data that ends too early throws from UB. The consumed pointer may be
// null.
Rect ReadRect(const std::uint8_t* data, std::size_t size, std::size_t* consumed) {
    BitReader r(data, size);
    int bits = static_cast<int>(r.UB(5));
    Rect rect;
    rect.xMin = r.SB(bits);
    rect.xMax = r.SB(bits);
    rect.yMin = r.SB(bits);
    rect.yMax = r.SB(bits);
    std::size_t n = r.Align();
    if (consumed) *consumed = n;
    return rect;
}

namespace {

// What one read may take: tags in all (a tag is at least its two-byte
// header, so a large file could otherwise ask for tens of millions), and
// sprites within sprites (each level is a recursion).
struct Budget {
    // Passed by reference through the recursion, so tags inside sprites draw on the same total.
    std::size_t tagsLeft = kMaxTags;
};

// Reads tags up to the End tag, which must be present; bytes after it are ignored. The base is the
// position of data within the file and serves only the error messages.
std::vector<ReadTag> ReadTagsWithin(const std::uint8_t* data, std::size_t size, std::size_t base, int depth,
                                    Budget& budget) {
    std::vector<ReadTag> tags;
    std::size_t pos = 0;
    for (;;) {
        if (pos + 2 > size) throw ReadError("tag list has no End tag (byte " + std::to_string(base + pos) + ")");
        std::uint16_t head = U16(data + pos);
        pos += 2;
        ReadTag t;
        // The upper ten bits are the code and the lower six the length: 0x0243 is code 9 with 3
        // bytes. A length of 63 means the real one follows in 32 bits.
        t.code = head >> 6;
        std::size_t length = head & 0x3F;
        if (length == 0x3F) {
            if (pos + 4 > size) throw ReadError("long tag header cut short at byte " + std::to_string(base + pos));
            length = U32(data + pos);
            pos += 4;
        }
        // Since pos never exceeds size here, the subtraction cannot wrap, whereas pos + length
        // might where size_t has 32 bits.
        if (length > size - pos)
            throw ReadError(std::string(TagName(t.code)) + " at byte " + std::to_string(base + pos) +
                            " runs past the end");
        // End is neither stored nor charged to the budget.
        if (t.code == code::End) break;
        if (budget.tagsLeft == 0) {
            throw ReadError("more than " + std::to_string(kMaxTags) + " tags at byte " + std::to_string(base + pos));
        }
        --budget.tagsLeft;
        if (t.code == code::DefineSprite) {
            if (length < 4) throw ReadError("DefineSprite too short at byte " + std::to_string(base + pos));
            // The top level has depth 0. Checking before the call bounds the stack use.
            if (depth == kMaxSpriteDepth) {
                throw ReadError("sprites nested more than " + std::to_string(kMaxSpriteDepth) + " deep at byte " +
                                std::to_string(base + pos));
            }
            // The sprite's own fields only: its tags are in children, so no
            // byte is copied once per level it is nested in.
            t.body.assign(data + pos, data + pos + 4);
            // The four bytes left out are the sprite's id and frame count. The nested list needs
            // its own End tag within the remaining length.
            t.children = ReadTagsWithin(data + pos + 4, length - 4, base + pos + 4, depth + 1, budget);
        } else {
            t.body.assign(data + pos, data + pos + length);
        }
        // Advances by the declared length, even if a sprite's nested list ended sooner.
        pos += length;
        tags.push_back(std::move(t));
    }
    return tags;
}

}  // namespace

// Every call starts with a full tag budget.
std::vector<ReadTag> ReadTags(const std::uint8_t* data, std::size_t size, std::size_t base) {
    Budget budget;
    return ReadTagsWithin(data, size, base, 0, budget);
}

// Checks run from the cheapest outward: minimum size, compression marks, signature, then a stored
// length that must equal the file size exactly. Compressed files are tested first so that they get
// their own message.
ReadMovieResult ReadMovie(const Bytes& f) {
    if (f.size() < 8) throw ReadError("file shorter than an SWF header");
    if (f[0] == 'C' || f[0] == 'Z') throw ReadError("compressed SWF files are not read");
    if (f[0] != 'F' || f[1] != 'W' || f[2] != 'S') throw ReadError("not an SWF file (signature)");
    ReadMovieResult m;
    m.version = f[3];
    m.fileLength = U32(&f[4]);
    if (m.fileLength != f.size())
        throw ReadError("header length " + std::to_string(m.fileLength) + " but file has " + std::to_string(f.size()) +
                        " bytes");
    std::size_t n = 0;
    m.frameSize = ReadRect(&f[8], f.size() - 8, &n);
    std::size_t pos = 8 + n;
    if (pos + 4 > f.size()) throw ReadError("header cut short");
    // Kept as the raw 8.8 number: 12 frames per second is 3072. The frame count is likewise the
    // stored one and is not compared with the ShowFrame tags.
    m.frameRate = U16(&f[pos]);
    m.frameCount = U16(&f[pos + 2]);
    pos += 4;
    m.tags = ReadTags(&f[pos], f.size() - pos, pos);
    return m;
}

// Returns string literals, so the pointers stay valid and need no freeing.
const char* TagName(std::uint16_t c) {
    switch (c) {
    case code::End: return "End";
    case code::ShowFrame: return "ShowFrame";
    case code::DefineShape: return "DefineShape";
    case code::PlaceObject: return "PlaceObject";
    case code::RemoveObject: return "RemoveObject";
    case code::DefineBits: return "DefineBits";
    case code::DefineButton: return "DefineButton";
    case code::SetBackgroundColor: return "SetBackgroundColor";
    case code::DefineFont: return "DefineFont";
    case code::DefineText: return "DefineText";
    case code::DoAction: return "DoAction";
    case code::DefineSound: return "DefineSound";
    case code::StartSound: return "StartSound";
    case code::DefineButtonSound: return "DefineButtonSound";
    case code::DefineShape2: return "DefineShape2";
    case code::PlaceObject2: return "PlaceObject2";
    case code::RemoveObject2: return "RemoveObject2";
    case code::DefineShape3: return "DefineShape3";
    case code::DefineButton2: return "DefineButton2";
    case code::DefineEditText: return "DefineEditText";
    case code::DefineSprite: return "DefineSprite";
    case code::FrameLabel: return "FrameLabel";
    case code::DefineFont2: return "DefineFont2";
    case code::ExportAssets: return "ExportAssets";
    default: return "UnknownTag";
    }
}

// Converts units for display: 11000 twips show as 550 pixels and a rate of 3072 as 12. Names from
// the movie go in unchanged, so a caller that prints to a terminal has to clean them.
std::string Dump(const ReadMovieResult& m) {
    std::ostringstream out;
    out << "SWF version " << int(m.version) << ", " << m.fileLength << " bytes, stage "
        << (m.frameSize.xMax - m.frameSize.xMin) / 20.0 << " x " << (m.frameSize.yMax - m.frameSize.yMin) / 20.0 << ", "
        << m.frameRate / 256.0 << " fps, " << m.frameCount << " frames\n";
    DumpTags(out, m.tags, 0);
    return out.str();
}

}  // namespace tolv::swf
