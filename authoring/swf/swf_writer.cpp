/*
 * Turns a movie held in memory into SWF bytes. WriteMovie lays down the file header, then passes
 * each tag through EncodeTag, where std::visit picks the Body and CodeOf overloads for the tag's
 * type and Framed puts the tag header in front of the finished body. Sprites recurse through
 * EncodeControlTag for their own tags. Byte-sized fields are appended with the Put helpers and
 * packed ones through a BitWriter on the same buffer, so a BitWriter has to be aligned or
 * destroyed before plain bytes follow it. Fields whose value is known only later are written as
 * zero and patched.
 */
#include "authoring/swf/swf_writer.h"

#include "platform/files.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tolv::swf {
namespace {

void PutU8(Bytes& out, std::uint32_t v) { out.push_back(static_cast<std::uint8_t>(v)); }
// Low byte first, as SWF stores its integers: 0x1234 goes out as 34 12. Bits above the low 16 are
// dropped, so range checks belong to the caller.
void PutU16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(Bytes& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}
// Strings are zero-terminated in the file. An embedded zero would end the text early and make a
// reader take the rest for the next field, so it is refused; `what` names the field in the error.
void PutString(Bytes& out, const std::string& s, const char* what) {
    if (s.find('\0') != std::string::npos) throw WriteError(std::string(what) + ": text holds a zero byte");
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}
// The tag's format decides between three bytes and four, so with `alpha` false the alpha value is
// silently dropped. WriteShape checks for that loss before it calls this.
void PutColor(Bytes& out, const Rgba& c, bool alpha) {
    PutU8(out, c.r);
    PutU8(out, c.g);
    PutU8(out, c.b);
    if (alpha) PutU8(out, c.a);
}
void PutBytes(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

// 16.16 fixed point, rounded to the nearest step: 1.0 becomes 65536 and 1.5 becomes 98304.
std::int32_t Fixed16(double v) { return static_cast<std::int32_t>(std::lround(v * 65536.0)); }

// The short form packs the code above a 6-bit length: code 1 with an empty body gives 0x0040,
// bytes 40 00. A length field of 0x3F announces a separate 32-bit length, so a body of exactly 63
// bytes already needs the long form, while 62 still fits the short one.
void PutHeader(Bytes& out, std::uint16_t code, std::size_t length) {
    if (length > 0x7FFFFFFF) throw WriteError("tag " + std::to_string(code) + ": body too large");
    if (length < 0x3F) {
        PutU16(out, (static_cast<std::uint32_t>(code) << 6) | static_cast<std::uint32_t>(length));
    } else {
        PutU16(out, (static_cast<std::uint32_t>(code) << 6) | 0x3F);
        PutU32(out, static_cast<std::uint32_t>(length));
    }
}

// The body has to be complete before this runs, because its size decides which header form comes
// first.
Bytes Framed(std::uint16_t code, const Bytes& body) {
    Bytes out;
    PutHeader(out, code, body.size());
    PutBytes(out, body);
    return out;
}

// ActionEnd is a single zero byte, and only the last byte is looked at; the actions before it are
// not parsed. An empty block is refused too, since it has no end marker.
void CheckActions(const Bytes& actions, const char* what) {
    if (actions.empty() || actions.back() != 0)
        throw WriteError(std::string(what) + ": actions do not end with ActionEnd");
}

// Counts the ShowFrame tags directly in this list. The result goes into a 16-bit field, so more
// than 65535 frames throw instead of wrapping.
std::uint16_t FrameCountOf(const std::vector<ControlTag>& tags) {
    std::size_t n = std::count_if(tags.begin(), tags.end(),
                                  [](const ControlTag& t) { return std::holds_alternative<ShowFrame>(t); });
    if (n > 0xFFFF) throw WriteError("too many frames");
    return static_cast<std::uint16_t>(n);
}

Bytes Body(const SetBackgroundColor& t, std::uint8_t) {
    Bytes b;
    PutColor(b, t.color, false);
    return b;
}

// The version picks the tag code in CodeOf as well as the colour and count formats in WriteShape,
// so all of them must see the same number.
Bytes Body(const DefineShape& t, std::uint8_t) {
    if (t.version < 1 || t.version > 3)
        throw WriteError("DefineShape " + std::to_string(t.id) + ": version must be 1 to 3");
    Bytes b;
    PutU16(b, t.id);
    WriteRect(b, t.bounds);
    // WriteShape does not know which tag it serves, so its errors are caught here and thrown again
    // with the shape's id.
    try {
        WriteShape(b, t.shape, t.version, true);
    } catch (const WriteError& e) {
        throw WriteError("DefineShape " + std::to_string(t.id) + ": " + e.what());
    }
    return b;
}

Bytes Body(const DefineDeviceFont& t, std::uint8_t) {
    // The name's length is stored in one byte, hence the limit of 255. The name itself is written
    // without a terminating zero.
    if (t.name.empty() || t.name.size() > 255)
        throw WriteError("DefineFont2 " + std::to_string(t.id) + ": font name length");
    Bytes b;
    PutU16(b, t.id);
    // HasLayout 0, ShiftJIS 0, SmallText 0, ANSI 0, WideOffsets 0, WideCodes 1, Italic, Bold.
    PutU8(b, 0x04 | (t.italic ? 0x02 : 0) | (t.bold ? 0x01 : 0));
    PutU8(b, 0);  // language code
    PutU8(b, static_cast<std::uint32_t>(t.name.size()));
    b.insert(b.end(), t.name.begin(), t.name.end());
    PutU16(b, 0);  // no glyphs: a device font, the tag ends here
    return b;
}

// The two flag bytes announce which optional fields follow, and a reader finds those fields only
// by the flags. A new optional field needs its flag and its write changed together, in the file's
// field order: the initial text has the highest flag but comes last.
Bytes Body(const DefineEditText& t, std::uint8_t) {
    Bytes b;
    PutU16(b, t.id);
    WriteRect(b, t.bounds);
    std::uint8_t f1 = (t.initialText ? 0x80 : 0) | (t.wordWrap ? 0x40 : 0) | (t.multiline ? 0x20 : 0) |
                      (t.password ? 0x10 : 0) | (t.readOnly ? 0x08 : 0) | (t.textColor ? 0x04 : 0) |
                      (t.maxLength ? 0x02 : 0) | (t.font ? 0x01 : 0);
    std::uint8_t f2 = (t.autoSize ? 0x40 : 0) | (t.layout ? 0x20 : 0) | (t.noSelect ? 0x10 : 0) |
                      (t.border ? 0x08 : 0) | (t.html ? 0x02 : 0) | (t.useOutlines ? 0x01 : 0);
    PutU8(b, f1);
    PutU8(b, f2);
    if (t.font) {
        PutU16(b, t.font->first);
        PutU16(b, t.font->second);
    }
    if (t.textColor) PutColor(b, *t.textColor, true);
    if (t.maxLength) PutU16(b, *t.maxLength);
    if (t.layout) {
        PutU8(b, t.layout->align);
        PutU16(b, t.layout->leftMargin);
        PutU16(b, t.layout->rightMargin);
        PutU16(b, t.layout->indent);
        // The cast keeps the two's complement bits of a negative leading: -20 is stored as 0xFFEC.
        PutU16(b, static_cast<std::uint16_t>(t.layout->leading));
    }
    PutString(b, t.variableName, "DefineEditText variable name");
    if (t.initialText) PutString(b, *t.initialText, "DefineEditText initial text");
    return b;
}

Bytes Body(const DefineSound& t, std::uint8_t) {
    Bytes b;
    PutU16(b, t.id);
    // One byte holds format (4 bits), rate (2 bits), sample size and channel count. Format 2, rate
    // 3, 16-bit stereo gives 0x20 + 0x0C + 2 + 1 = 0x2F. The sample data follows as it was
    // supplied.
    PutU8(b, (static_cast<std::uint32_t>(t.format) << 4) | (static_cast<std::uint32_t>(t.rate) << 2) |
                 (t.sixteenBit ? 2 : 0) | (t.stereo ? 1 : 0));
    PutU32(b, t.sampleCount);
    PutBytes(b, t.data);
    return b;
}

Bytes Body(const DefineButton2& t, std::uint8_t) {
    const std::string what = "DefineButton2 " + std::to_string(t.id);
    Bytes b;
    PutU16(b, t.id);
    PutU8(b, t.trackAsMenu ? 1 : 0);
    std::size_t offsetAt = b.size();
    PutU16(b, 0);  // ActionOffset, patched below
    for (const ButtonRecord& r : t.records) {
        // The state byte also serves as the end marker of the record list: a record with no state
        // would read as CharacterEndFlag and cut the list short. Only the low four bits are
        // states.
        if ((r.states & 0x0F) == 0 || (r.states & ~0x0F) != 0)
            throw WriteError(what + ": record without a valid state");
        PutU8(b, r.states);
        PutU16(b, r.characterId);
        PutU16(b, r.depth);
        WriteMatrix(b, r.matrix);
        WriteColorTransform(b, r.colorTransform);
    }
    PutU8(b, 0);  // CharacterEndFlag
    // The offset counts from the ActionOffset field itself to the first condition action. Without
    // records the field sits at byte 3 and the list ends at byte 6, so the offset is 3. With no
    // actions it stays 0, which tells a reader that none follow.
    if (!t.actions.empty()) {
        std::size_t offset = b.size() - offsetAt;
        b[offsetAt] = static_cast<std::uint8_t>(offset);
        b[offsetAt + 1] = static_cast<std::uint8_t>(offset >> 8);
    }
    for (std::size_t i = 0; i < t.actions.size(); ++i) {
        const ButtonCondAction& a = t.actions[i];
        CheckActions(a.actions, what.c_str());
        if (a.keyCode > 0x7F) throw WriteError(what + ": key code beyond 127");
        if (a.conditions == 0 && a.keyCode == 0) throw WriteError(what + ": condition action without a condition");
        // The size spans its own two bytes, the two condition bytes and the actions, so 5 bytes of
        // actions give 9. It leads a reader to the next entry; the last entry stores 0 instead, so
        // the size limit does not apply to it.
        std::size_t size = 4 + a.actions.size();
        if (i + 1 == t.actions.size()) {
            PutU16(b, 0);
        } else {
            if (size > 0xFFFF) throw WriteError(what + ": condition action too large");
            PutU16(b, static_cast<std::uint32_t>(size));
        }
        // The model's condition bits are mapped one by one to their places in the file, so the
        // model's numbering may differ from the file's.
        const std::uint16_t c = a.conditions;
        std::uint8_t byte0 = ((c & IdleToOverDown) ? 0x80 : 0) | ((c & OutDownToIdle) ? 0x40 : 0) |
                             ((c & OutDownToOverDown) ? 0x20 : 0) | ((c & OverDownToOutDown) ? 0x10 : 0) |
                             ((c & OverDownToOverUp) ? 0x08 : 0) | ((c & OverUpToOverDown) ? 0x04 : 0) |
                             ((c & OverUpToIdle) ? 0x02 : 0) | ((c & IdleToOverUp) ? 0x01 : 0);
        // The key code fills the upper seven bits, which is why codes beyond 127 are refused
        // above. Key 13 with OverDownToIdle gives 0x1A + 1 = 0x1B.
        std::uint8_t byte1 = static_cast<std::uint8_t>(a.keyCode << 1) | ((c & OverDownToIdle) ? 0x01 : 0);
        PutU8(b, byte0);
        PutU8(b, byte1);
        PutBytes(b, a.actions);
    }
    return b;
}

Bytes Body(const DefineButtonSound& t, std::uint8_t) {
    Bytes b;
    PutU16(b, t.buttonId);
    // Sounds are told apart by position alone. An absent one still writes a zero id, with no
    // SoundInfo after it, so that the later ones keep their places.
    for (const auto& s : t.sounds) {
        if (!s || s->soundId == 0) {
            PutU16(b, 0);
            continue;
        }
        PutU16(b, s->soundId);
        WriteSoundInfo(b, s->info);
    }
    return b;
}

Bytes Body(const ExportAssets& t, std::uint8_t) {
    Bytes b;
    PutU16(b, static_cast<std::uint32_t>(t.assets.size()));
    for (const auto& [id, name] : t.assets) {
        PutU16(b, id);
        PutString(b, name, "ExportAssets name");
    }
    return b;
}

// The flag byte says which fields are present, and they follow in the format's fixed order, which
// is not the order of the flag bits. Absent optionals write nothing. The movie version matters
// only for clip actions.
Bytes Body(const PlaceObject2& t, std::uint8_t version) {
    const std::string what = "PlaceObject2 at depth " + std::to_string(t.depth);
    Bytes b;
    std::uint8_t flags = (t.clipActions.empty() ? 0 : 0x80) | (t.clipDepth ? 0x40 : 0) | (t.name ? 0x20 : 0) |
                         (t.ratio ? 0x10 : 0) | (t.colorTransform ? 0x08 : 0) | (t.matrix ? 0x04 : 0) |
                         (t.characterId ? 0x02 : 0) | (t.move ? 0x01 : 0);
    PutU8(b, flags);
    PutU16(b, t.depth);
    if (t.characterId) PutU16(b, *t.characterId);
    if (t.matrix) WriteMatrix(b, *t.matrix);
    if (t.colorTransform) WriteColorTransform(b, *t.colorTransform);
    if (t.ratio) PutU16(b, *t.ratio);
    if (t.name) PutString(b, *t.name, what.c_str());
    if (t.clipDepth) PutU16(b, *t.clipDepth);
    if (!t.clipActions.empty()) {
        if (version < 5) throw WriteError(what + ": clip actions need version 5");
        // Event flags take four bytes from version 6 on and two before. The combined set, each
        // record's set and the end marker must share one width, so all three go through putFlags.
        const bool wide = version >= 6;
        auto putFlags = [&](std::uint32_t f) {
            if (wide) {
                PutU32(b, f);
            } else {
                if (f > 0xFFFF) throw WriteError(what + ": clip event not available before version 6");
                PutU16(b, f);
            }
        };
        std::uint32_t all = 0;
        // The union of all events goes ahead of the records, so it has to be collected in a pass
        // of its own.
        for (const ClipActionRecord& r : t.clipActions) all |= r.events;
        PutU16(b, 0);  // reserved
        putFlags(all);
        for (const ClipActionRecord& r : t.clipActions) {
            // Zero event flags mark the end of the list, so a record without events would hide the
            // ones after it.
            if (r.events == 0) throw WriteError(what + ": clip action without an event");
            CheckActions(r.actions, what.c_str());
            putFlags(r.events);
            const bool key = (r.events & EvKeyPress) != 0;
            // The length covers the key code byte as well: 10 bytes of actions with a key press
            // are stored as 11. Leaving it out would make a reader start the next record one byte
            // early.
            PutU32(b, static_cast<std::uint32_t>(r.actions.size() + (key ? 1 : 0)));
            if (key) PutU8(b, r.keyCode);
            PutBytes(b, r.actions);
        }
        putFlags(0);  // ClipActionEndFlag
    }
    return b;
}

Bytes Body(const RemoveObject2& t, std::uint8_t) {
    Bytes b;
    PutU16(b, t.depth);
    return b;
}
Bytes Body(const ShowFrame&, std::uint8_t) { return {}; }
Bytes Body(const DoAction& t, std::uint8_t) {
    CheckActions(t.actions, "DoAction");
    return t.actions;
}
Bytes Body(const FrameLabel& t, std::uint8_t) {
    Bytes b;
    PutString(b, t.name, "FrameLabel");
    return b;
}
Bytes Body(const StartSound& t, std::uint8_t) {
    Bytes b;
    PutU16(b, t.soundId);
    WriteSoundInfo(b, t.info);
    return b;
}

// A sprite holds a small movie of its own: its frame count covers only its own ShowFrame tags, and
// its tag list needs its own End, separate from the movie's.
Bytes Body(const DefineSprite& t, std::uint8_t version) {
    Bytes b;
    PutU16(b, t.id);
    PutU16(b, FrameCountOf(t.tags));
    for (const ControlTag& c : t.tags) PutBytes(b, EncodeControlTag(c, version));
    PutU16(b, 0);  // End
    return b;
}

Bytes Body(const RawTag& t, std::uint8_t) { return t.body; }

std::uint16_t CodeOf(const SetBackgroundColor&) { return code::SetBackgroundColor; }
// Any version other than 2 or 3 falls to DefineShape here, but Body throws for versions outside 1
// to 3, so such a tag is never returned.
std::uint16_t CodeOf(const DefineShape& t) {
    return t.version == 3 ? code::DefineShape3 : t.version == 2 ? code::DefineShape2 : code::DefineShape;
}
std::uint16_t CodeOf(const DefineDeviceFont&) { return code::DefineFont2; }
std::uint16_t CodeOf(const DefineEditText&) { return code::DefineEditText; }
std::uint16_t CodeOf(const DefineSound&) { return code::DefineSound; }
std::uint16_t CodeOf(const DefineButton2&) { return code::DefineButton2; }
std::uint16_t CodeOf(const DefineButtonSound&) { return code::DefineButtonSound; }
std::uint16_t CodeOf(const DefineSprite&) { return code::DefineSprite; }
std::uint16_t CodeOf(const ExportAssets&) { return code::ExportAssets; }
std::uint16_t CodeOf(const PlaceObject2&) { return code::PlaceObject2; }
std::uint16_t CodeOf(const RemoveObject2&) { return code::RemoveObject2; }
std::uint16_t CodeOf(const ShowFrame&) { return code::ShowFrame; }
std::uint16_t CodeOf(const DoAction&) { return code::DoAction; }
std::uint16_t CodeOf(const FrameLabel&) { return code::FrameLabel; }
std::uint16_t CodeOf(const StartSound&) { return code::StartSound; }
std::uint16_t CodeOf(const RawTag& t) { return t.code; }

}  // namespace

// Sends the low `bits` bits, highest first, and appends a byte each time eight have gathered.
// Higher bits of the value are ignored, a width of 0 writes nothing, and the width must not exceed
// 32. On a fresh byte, value 5 in 3 bits and then Align gives 1010 0000, or 0xA0.
void BitWriter::WriteUB(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        current_ = static_cast<std::uint8_t>((current_ << 1) | ((value >> i) & 1));
        if (++used_ == 8) {
            out_.push_back(current_);
            current_ = 0;
            used_ = 0;
        }
    }
}

// The cast keeps the two's complement pattern, so the top bit written is the sign: -3 in 3 bits is
// 101. The width must come from SignedBits or be larger, or the sign is lost.
void BitWriter::WriteSB(std::int32_t value, int bits) { WriteUB(static_cast<std::uint32_t>(value), bits); }

// Adds nothing when already on a byte boundary, so an explicit call followed by the one in the
// destructor does no harm.
void BitWriter::Align() {
    if (used_ > 0) WriteUB(0, 8 - used_);
}

// A negative value is inverted first, as -n needs the same magnitude bits as n - 1; one bit is
// then added for the sign. So 5 needs 4 bits, -8 also 4, and -1 just 1.
int SignedBits(std::int32_t value) {
    if (value == 0) return 0;
    std::uint32_t magnitude = value < 0 ? ~static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    return UnsignedBits(magnitude) + 1;
}

int UnsignedBits(std::uint32_t value) {
    int n = 0;
    while (value != 0) {
        ++n;
        value >>= 1;
    }
    return n;
}

// All four values share the width of the widest. For 0, 100, 0, 50 that is 8 bits, so 5 + 4 * 8 =
// 37 bits, which the BitWriter's destructor pads to 5 bytes.
void WriteRect(Bytes& out, const Rect& rect) {
    int bits = std::max({SignedBits(rect.xMin), SignedBits(rect.xMax), SignedBits(rect.yMin), SignedBits(rect.yMax)});
    BitWriter w(out);
    w.WriteUB(static_cast<std::uint32_t>(bits), 5);
    w.WriteSB(rect.xMin, bits);
    w.WriteSB(rect.xMax, bits);
    w.WriteSB(rect.yMin, bits);
    w.WriteSB(rect.yMax, bits);
}

void WriteMatrix(Bytes& out, const Matrix& m) {
    BitWriter w(out);
    // Each pair carries its own 5-bit width. Scale and rotation use at least one bit even when
    // both values are zero; a zero translation may use none. A matrix without scale, rotation or
    // translation is thus 7 zero bits, padded to one zero byte.
    auto pair = [&](std::int32_t a, std::int32_t b, int minBits) {
        int bits = std::max({minBits, SignedBits(a), SignedBits(b)});
        w.WriteUB(static_cast<std::uint32_t>(bits), 5);
        w.WriteSB(a, bits);
        w.WriteSB(b, bits);
    };
    w.WriteUB(m.scale ? 1 : 0, 1);
    if (m.scale) pair(Fixed16(m.scale->first), Fixed16(m.scale->second), 1);
    w.WriteUB(m.rotate ? 1 : 0, 1);
    if (m.rotate) pair(Fixed16(m.rotate->first), Fixed16(m.rotate->second), 1);
    pair(m.translateX, m.translateY, 0);
}

void WriteColorTransform(Bytes& out, const ColorTransform& cx) {
    int bits = 0;
    // One width serves both sets of terms, so it has to be found over both before anything is
    // written.
    for (const auto* terms : {cx.mult ? &*cx.mult : nullptr, cx.add ? &*cx.add : nullptr}) {
        if (terms)
            for (std::int16_t v : *terms) bits = std::max(bits, SignedBits(v));
    }
    BitWriter w(out);
    // The flag for the add terms comes first, yet the mult terms lead in the data below; swapping
    // either order would exchange their meaning for a reader.
    w.WriteUB(cx.add ? 1 : 0, 1);
    w.WriteUB(cx.mult ? 1 : 0, 1);
    w.WriteUB(static_cast<std::uint32_t>(bits), 4);
    if (cx.mult)
        for (std::int16_t v : *cx.mult) w.WriteSB(v, bits);
    if (cx.add)
        for (std::int16_t v : *cx.add) w.WriteSB(v, bits);
}

void WriteShape(Bytes& out, const Shape& shape, int shapeVersion, bool withStyles) {
    const bool alpha = shapeVersion >= 3;
    if (withStyles) {
        // Counts up to 254 take one byte. 0xFF is the escape to a 16-bit count, so 255 is written
        // as FF FF 00. Shape version 1 has no escape and stops at 254.
        auto count = [&](std::size_t n, const char* what) {
            if (n < 0xFF) {
                PutU8(out, static_cast<std::uint32_t>(n));
            } else if (shapeVersion >= 2 && n <= 0xFFFF) {
                PutU8(out, 0xFF);
                PutU16(out, static_cast<std::uint32_t>(n));
            } else {
                throw WriteError(std::string("too many ") + what);
            }
        };
        count(shape.fills.size(), "fill styles");
        for (const FillStyle& f : shape.fills) {
            if (!alpha && f.color.a != 255) throw WriteError("fill colour with alpha needs DefineShape3");
            // Fill type 0x00 is a solid colour, the one kind of fill written here.
            PutU8(out, 0x00);
            PutColor(out, f.color, alpha);
        }
        count(shape.lines.size(), "line styles");
        for (const LineStyle& l : shape.lines) {
            if (!alpha && l.color.a != 255) throw WriteError("line colour with alpha needs DefineShape3");
            PutU16(out, l.width);
            PutColor(out, l.color, alpha);
        }
    }
    // Indexes count from 1, with 0 meaning no style, so the width must hold the count itself: 3
    // fills need 2 bits for 0 to 3. The widths come from the style arrays even when withStyles is
    // false and the arrays are not written.
    const int fillBits = UnsignedBits(static_cast<std::uint32_t>(shape.fills.size()));
    const int lineBits = UnsignedBits(static_cast<std::uint32_t>(shape.lines.size()));
    BitWriter w(out);
    w.WriteUB(static_cast<std::uint32_t>(fillBits), 4);
    w.WriteUB(static_cast<std::uint32_t>(lineBits), 4);
    for (const ShapeRecord& rec : shape.records) {
        if (const auto* s = std::get_if<StyleChange>(&rec)) {
            if (s->fill0 && *s->fill0 > shape.fills.size()) throw WriteError("fill style index out of range");
            if (s->fill1 && *s->fill1 > shape.fills.size()) throw WriteError("fill style index out of range");
            if (s->line && *s->line > shape.lines.size()) throw WriteError("line style index out of range");
            // With all its flags clear, a style change would be six zero bits, the same as
            // EndShapeRecord, and a reader would stop there.
            if (!s->moveTo && !s->fill0 && !s->fill1 && !s->line) throw WriteError("empty style change");
            w.WriteUB(0, 1);  // not an edge
            w.WriteUB(0, 1);  // no new styles
            w.WriteUB(s->line ? 1 : 0, 1);
            w.WriteUB(s->fill1 ? 1 : 0, 1);
            w.WriteUB(s->fill0 ? 1 : 0, 1);
            w.WriteUB(s->moveTo ? 1 : 0, 1);
            if (s->moveTo) {
                // A move gives a position from the shape's origin, not a step from the pen, as
                // ShapeBounds also treats it.
                int bits = std::max(SignedBits(s->moveTo->first), SignedBits(s->moveTo->second));
                w.WriteUB(static_cast<std::uint32_t>(bits), 5);
                w.WriteSB(s->moveTo->first, bits);
                w.WriteSB(s->moveTo->second, bits);
            }
            if (s->fill0) w.WriteUB(*s->fill0, fillBits);
            if (s->fill1) w.WriteUB(*s->fill1, fillBits);
            if (s->line) w.WriteUB(*s->line, lineBits);
        } else if (const auto* e = std::get_if<StraightEdge>(&rec)) {
            w.WriteUB(1, 1);
            w.WriteUB(1, 1);
            // The 4-bit field stores the width less 2, so widths run from 2 to 17 and a delta from
            // -65536 to 65535. A dx of 3 needs 3 bits and is stored as 1.
            int bits = std::max({2, SignedBits(e->dx), SignedBits(e->dy)});
            if (bits > 17) throw WriteError("edge delta too large");
            w.WriteUB(static_cast<std::uint32_t>(bits - 2), 4);
            if (e->dx != 0 && e->dy != 0) {
                w.WriteUB(1, 1);  // general line
                w.WriteSB(e->dx, bits);
                w.WriteSB(e->dy, bits);
            } else if (e->dx != 0 || e->dy == 0) {
                w.WriteUB(0, 1);
                w.WriteUB(0, 1);  // horizontal
                w.WriteSB(e->dx, bits);
            } else {
                w.WriteUB(0, 1);
                w.WriteUB(1, 1);  // vertical
                w.WriteSB(e->dy, bits);
            }
        } else {
            // The anchor is relative to the control point, not to the start of the curve, and all
            // four deltas share one width.
            const auto& c = std::get<CurvedEdge>(rec);
            w.WriteUB(1, 1);
            w.WriteUB(0, 1);
            int bits = 2;
            for (std::int32_t v : {c.controlDx, c.controlDy, c.anchorDx, c.anchorDy})
                bits = std::max(bits, SignedBits(v));
            if (bits > 17) throw WriteError("edge delta too large");
            w.WriteUB(static_cast<std::uint32_t>(bits - 2), 4);
            w.WriteSB(c.controlDx, bits);
            w.WriteSB(c.controlDy, bits);
            w.WriteSB(c.anchorDx, bits);
            w.WriteSB(c.anchorDy, bits);
        }
    }
    w.WriteUB(0, 6);  // EndShapeRecord
}

// The flags announce the optional fields, which follow in the order in point, out point, loops. No
// volume envelope is written, and its flag 0x08 stays clear.
void WriteSoundInfo(Bytes& out, const SoundInfo& info) {
    PutU8(out, (info.syncStop ? 0x20 : 0) | (info.syncNoMultiple ? 0x10 : 0) | (info.loops ? 0x04 : 0) |
                   (info.outPoint ? 0x02 : 0) | (info.inPoint ? 0x01 : 0));
    if (info.inPoint) PutU32(out, *info.inPoint);
    if (info.outPoint) PutU32(out, *info.outPoint);
    if (info.loops) PutU16(out, *info.loops);
}

Bytes EncodeTag(const Tag& tag, std::uint8_t version) {
    return std::visit([&](const auto& t) { return Framed(CodeOf(t), Body(t, version)); }, tag);
}

// Needed apart from EncodeTag because a sprite's tags are a different variant type; both use the
// same Body and CodeOf overloads. A type added to either variant needs one of each, or the visit
// does not compile.
Bytes EncodeControlTag(const ControlTag& tag, std::uint8_t version) {
    return std::visit([&](const auto& t) { return Framed(CodeOf(t), Body(t, version)); }, tag);
}

Bytes WriteMovie(const Movie& movie) {
    // The four zeros hold the place of the file length, which is known only at the end. It counts
    // the whole file, these first eight bytes included.
    Bytes out = {'F', 'W', 'S', movie.version, 0, 0, 0, 0};
    WriteRect(out, movie.frameSize);
    // 8.8 fixed point: 24 frames a second become 6144, or 0x1800. A rate that rounds to 0, or
    // reaches 256, is refused.
    long rate = std::lround(movie.frameRate * 256.0);
    if (rate <= 0 || rate > 0xFFFF) throw WriteError("frame rate out of range");
    PutU16(out, static_cast<std::uint32_t>(rate));
    // Only the movie's own ShowFrame tags count here; frames inside sprites belong to the sprites.
    std::size_t frames = std::count_if(movie.tags.begin(), movie.tags.end(),
                                       [](const Tag& t) { return std::holds_alternative<ShowFrame>(t); });
    if (frames > 0xFFFF) throw WriteError("too many frames");
    PutU16(out, static_cast<std::uint32_t>(frames));
    for (const Tag& t : movie.tags) PutBytes(out, EncodeTag(t, movie.version));
    PutU16(out, 0);  // End
    if (out.size() > 0xFFFFFFFFu) throw WriteError("movie too large");
    const auto size = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return out;
}

// Follows the pen through the records and grows the box around each point it meets. Without any
// records the box stays a default Rect, widened only by the line padding.
Rect ShapeBounds(const Shape& shape) {
    std::int32_t x = 0, y = 0;
    bool any = false;
    Rect r;
    auto add = [&](std::int32_t px, std::int32_t py) {
        if (!any) {
            r = Rect{px, px, py, py};
            any = true;
        }
        r.xMin = std::min(r.xMin, px);
        r.xMax = std::max(r.xMax, px);
        r.yMin = std::min(r.yMin, py);
        r.yMax = std::max(r.yMax, py);
    };
    for (const ShapeRecord& rec : shape.records) {
        if (const auto* s = std::get_if<StyleChange>(&rec)) {
            if (s->moveTo) {
                x = s->moveTo->first;
                y = s->moveTo->second;
                add(x, y);
            }
        } else if (const auto* e = std::get_if<StraightEdge>(&rec)) {
            // The start point is added too, as a shape may begin with an edge and no move, and
            // then starts at 0, 0.
            add(x, y);
            x += e->dx;
            y += e->dy;
            add(x, y);
        } else {
            const auto& c = std::get<CurvedEdge>(rec);
            add(x, y);
            add(x + c.controlDx, y + c.controlDy);  // the hull holds the curve
            x += c.controlDx + c.anchorDx;
            y += c.controlDy + c.anchorDy;
            add(x, y);
        }
    }
    std::int32_t pad = 0;
    // Half the widest line, rounded up: width 3 pads by 2. All line styles count, whether or not
    // an edge uses them.
    for (const LineStyle& l : shape.lines) pad = std::max<std::int32_t>(pad, (l.width + 1) / 2);
    r.xMin -= pad;
    r.yMin -= pad;
    r.xMax += pad;
    r.yMax += pad;
    return r;
}

bool WriteMovieFile(const Movie& movie, const std::string& path, std::string* error) {
    // Encoding is finished before the file is touched, so a WriteError leaves an existing movie at
    // path as it was. `error` may be null and is set only on failure.
    const Bytes bytes = WriteMovie(movie);
    std::string problem;
    if (TolvPlatform::Files::ReplaceFileAtomically(path, bytes.data(), bytes.size(), &problem)) return true;
    if (error != nullptr) *error = path + ": cannot write: " + problem;
    return false;
}

}  // namespace tolv::swf
