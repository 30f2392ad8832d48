// The writer against bytes worked out by hand from the file format, and the
// reader and MP3 step on small made-up inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <numeric>

#include "authoring/swf/swf_draw.h"
#include "authoring/swf/swf_mp3.h"
#include "authoring/swf/swf_reader.h"
#include "authoring/swf/swf_writer.h"
#include "tests/support/temp_folder.h"

namespace tolv::swf {
namespace {

// Takes digits in pairs, high one first, so "0F A0" gives 0x0F and 0xA0. Anything but 0-9 and A-F
// is skipped, which lets the expected bytes be spaced into groups; lowercase digits are skipped
// too, and an odd digit at the end is dropped.
Bytes Hex(const char* text) {
    Bytes b;
    unsigned v = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        int d = (*p >= '0' && *p <= '9') ? *p - '0' : (*p >= 'A' && *p <= 'F') ? *p - 'A' + 10 : -1;
        if (d < 0) continue;
        v = v * 16 + static_cast<unsigned>(d);
        if (++digits == 2) {
            b.push_back(static_cast<std::uint8_t>(v));
            v = 0;
            digits = 0;
        }
    }
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(SwfHeader, MovieOfOneFrameHasTheKnownHeader) {
    Movie m;
    m.version = 5;
    // Px gives twentieths of a pixel: 550 becomes 11000. That needs 14 bits and a sign, so the
    // RECT is 5 + 4 * 15 = 65 bits, padded to 9 bytes.
    m.frameSize = {0, Px(550), 0, Px(400)};
    m.frameRate = 12;
    m.tags = {ShowFrame{}};
    // FWS, version, length 25, RECT 0..11000 x 0..8000, 12.0 fps, 1 frame, ShowFrame, End.
    EXPECT_EQ(WriteMovie(m), Hex("46 57 53 05 19 00 00 00 78 00 05 5F 00 00 0F A0 00 00 0C 01 00 40 00 00 00"));
}

TEST(SwfHeader, FrameCountAndRateFollowTheTags) {
    Movie m;
    m.version = 8;
    m.frameSize = {0, Px(550), 0, Px(500)};
    m.frameRate = 12.5;
    m.tags = {ShowFrame{}, FrameLabel{"a"}, ShowFrame{}, ShowFrame{}};
    ReadMovieResult r = ReadMovie(WriteMovie(m));
    EXPECT_EQ(r.version, 8);
    // The rate is 8.8 fixed point: 12.5 * 256 = 3200 = 0x0C80.
    EXPECT_EQ(r.frameRate, 0x0C80);
    // Counted from the three ShowFrame tags; the label between them adds nothing.
    EXPECT_EQ(r.frameCount, 3);
    EXPECT_EQ(r.frameSize.xMax, 11000);
    EXPECT_EQ(r.frameSize.yMax, 10000);
    // The closing End tag is not in the list. An ASSERT, since tags[1] is read next.
    ASSERT_EQ(r.tags.size(), 4u);
    EXPECT_EQ(r.tags[1].code, code::FrameLabel);
    EXPECT_EQ(r.tags[1].body, Hex("61 00"));
}

// The four coordinates share one signed width, stored in the first 5 bits. For 2000 that is 11
// bits and a sign, 12 in all, so the RECT takes 5 + 4 * 12 = 53 bits, padded to 7 bytes. An
// all-zero RECT has width 0 and fits in one byte.
TEST(SwfBits, RectsPackToTheFewestBits) {
    struct Case {
        Rect rect;
        const char* bytes;
    } cases[] = {
        {{0, 0, 0, 0}, "00"},
        {{-1, 1, 0, 0}, "16 80"},  // -1 needs one bit, 1 two: Nbits 2
        {{0, 2000, 0, 400}, "60 00 3E 80 00 0C 80"},
        {{0, 11000, 0, 10000}, "78 00 05 5F 00 00 13 88 00"},
    };
    for (const Case& c : cases) {
        Bytes out;
        WriteRect(out, c.rect);
        EXPECT_EQ(out, Hex(c.bytes)) << c.bytes;
        Rect back = ReadRect(out.data(), out.size());
        EXPECT_EQ(back.xMin, c.rect.xMin);
        EXPECT_EQ(back.xMax, c.rect.xMax);
        EXPECT_EQ(back.yMin, c.rect.yMin);
        EXPECT_EQ(back.yMax, c.rect.yMax);
    }
}

// A matrix leaves out the parts it does not need. Identity is two clear flags and a translate
// width of 0. Translate(100, -60) stores width 8, then 0x64 and 0xC4, 23 bits in 3 bytes. A scale
// of 0.5 is 0x8000 in 16.16 fixed point, which takes 17 bits with its sign.
TEST(SwfBits, MatricesAndColorTransforms) {
    struct Case {
        Matrix matrix;
        const char* bytes;
    } cases[] = {
        {Matrix{}, "00"},
        {Matrix::Translate(100, -60), "10 C9 88"},
        {Matrix::ScaleAt(0.5, 0.5, 0, 0), "C5 00 00 80 00 00"},
    };
    for (const Case& c : cases) {
        Bytes out;
        WriteMatrix(out, c.matrix);
        EXPECT_EQ(out, Hex(c.bytes)) << c.bytes;
    }
    Bytes identity;
    WriteColorTransform(identity, ColorTransform{});
    EXPECT_EQ(identity, Hex("00"));
    Bytes half;  // multiply terms only, 256 and 128: 10 bits each
    WriteColorTransform(half, ColorTransform{std::array<std::int16_t, 4>{256, 256, 256, 128}, std::nullopt});
    // 0 1 1010 | 0100000000 x3 | 0010000000
    EXPECT_EQ(half, Hex("69 00 40 10 02 00"));
}

TEST(SwfShape, StyleChangeAndEdgesPackAsTheFormatSays) {
    Shape s;
    s.fills = {FillStyle{RgbHex(0xFF0000)}};
    // The move to 40 takes 7 signed bits per coordinate and the edge of 20 takes 6. An edge stores
    // its width less two, so 4 is written for it.
    s.records = {StyleChange{std::make_pair(40, 0), 1, std::nullopt, std::nullopt}, StraightEdge{20, 0}};
    Bytes out;
    WriteShape(out, s, 1, true);
    // 1 solid fill FF0000, no lines, 1 fill bit 0 line bits, moveTo(40,0) fill0=1, horizontal edge 20, end.
    EXPECT_EQ(out, Hex("01 00 FF 00 00 00 10 0C EA 00 74 14 00"));
}

TEST(SwfShape, ImpossibleShapesAreRefused) {
    Shape badIndex;
    badIndex.fills = {FillStyle{}};
    // Fill indexes count from 1, with 0 for no fill, so index 2 is past the end of a list of one.
    badIndex.records = {StyleChange{std::nullopt, 2, std::nullopt, std::nullopt}};
    Shape alpha;
    alpha.fills = {FillStyle{RgbHex(0, 128)}};
    Shape farEdge;
    // An edge's width field has 4 bits and holds the width less two, so 17 signed bits is the most
    // an edge can have. 1 << 17 needs 19.
    farEdge.records = {StraightEdge{1 << 17, 0}};
    for (const Shape* s : {&badIndex, &alpha, &farEdge}) {
        Bytes out;
        EXPECT_THROW(WriteShape(out, *s, 1, true), WriteError);
    }
    Bytes out;
    EXPECT_NO_THROW(WriteShape(out, alpha, 3, true));  // DefineShape3 carries alpha
}

TEST(SwfShape, DrawnFiguresCloseExactlyAndGetBounds) {
    Drawing d;
    d.Ellipse(10.33, 7.77, 5.05, 3.3, RgbHex(0x808080), Stroke{2, RgbHex(0)});
    d.RoundRect(1.01, 2.02, 30.03, 10.07, 3.3, RgbHex(0xFFFFFF));
    // Each figure's edges sum to zero: rounding must not leave a gap.
    std::int32_t x = 0, y = 0;
    int figures = 0;
    for (const ShapeRecord& r : d.shape().records) {
        if (std::holds_alternative<StyleChange>(r)) {
            // A StyleChange ends the figure before it, so the sums are checked here and then
            // reset. The first one has no figure before it, and the last figure is checked after
            // the loop.
            if (figures++) {
                EXPECT_EQ(x, 0);
                EXPECT_EQ(y, 0);
            }
            x = y = 0;
        } else if (const auto* e = std::get_if<StraightEdge>(&r)) {
            x += e->dx, y += e->dy;
        } else {
            // The control point is relative to the pen and the anchor to the control point, so the
            // pen moves by the sum of both.
            const auto& c = std::get<CurvedEdge>(r);
            x += c.controlDx + c.anchorDx, y += c.controlDy + c.anchorDy;
        }
    }
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    DefineShape def = d.Define(4);
    EXPECT_EQ(def.version, 1);
    // Grey and white; the ellipse's stroke is not a fill.
    EXPECT_EQ(def.shape.fills.size(), 2u);
    EXPECT_LE(def.bounds.xMin, Px(1.01));
    // The rectangle's right edge: 1.01 + 30.03 = 31.04.
    EXPECT_GE(def.bounds.xMax, Px(31.04));
    EXPECT_LE(def.bounds.yMin, Px(7.77 - 3.3 - 1));  // ellipse top minus half the line
}

TEST(SwfText, DeviceFontAndBoundEditText) {
    // A short tag header is code * 64 + length, low byte first: 48 * 64 + 14 = 0x0C0E, written 0E
    // 0C.
    EXPECT_EQ(EncodeTag(DefineDeviceFont{1, "Verdana"}, 5),
              // code 48, 14 bytes: id 1, flags WideCodes, language 0, name length 7, name, 0 glyphs
              Hex("0E 0C 01 00 04 00 07 56 65 72 64 61 6E 61 00 00"));
    DefineEditText t;
    t.id = 3;
    t.bounds = {0, 2000, 0, 400};
    t.border = true;
    // Font id 1 at a height of 320 twentieths, 16 pixels; the height is written as 40 01.
    t.font = std::make_pair(std::uint16_t{1}, std::uint16_t{320});
    t.textColor = RgbHex(0);
    t.variableName = "InstanceName";
    EXPECT_EQ(EncodeTag(t, 5), Cat({Hex("60 09"),  // code 37, 32 bytes
                                    Hex("03 00 60 00 3E 80 00 0C 80 05 08 01 00 40 01 00 00 00 FF"),
                                    Hex("49 6E 73 74 61 6E 63 65 4E 61 6D 65 00")}));
    t.initialText = "a";
    t.layout = EditTextLayout{EditTextLayout::Center, 40, 40, 0, 2};
    t.readOnly = true;
    // The header (2), id (2) and RECT (7) put the flags at offset 11. Font id, height and colour
    // fill 13 to 20, so the layout starts at 21. Of the flags, 05 08 grows to 8D 28: 80 for the
    // initial text, 08 for read-only and 20 for the layout.
    Bytes withAll = EncodeTag(t, 5);
    // Layout after the colour; the initial text after the variable name.
    EXPECT_EQ(Bytes(withAll.begin() + 11, withAll.begin() + 13), Hex("8D 28"));
    EXPECT_EQ(Bytes(withAll.begin() + 21, withAll.begin() + 30), Hex("02 28 00 28 00 00 00 02 00"));
    // The first 00 ends the variable name; the text follows with a 00 of its own.
    EXPECT_EQ(Bytes(withAll.end() - 3, withAll.end()), Hex("00 61 00"));
}

TEST(SwfButton, RecordsOffsetAndConditionActions) {
    DefineButton2 b;
    b.id = 5;
    b.records = {ButtonRecord{StateUp | StateOver | StateDown | StateHit, 2, 1, Matrix{}, ColorTransform{}}};
    // The key sits in the upper seven bits of the second condition byte, so 13 is written as 13 *
    // 2 = 0x1A. An entry gives its own size as the way to the next one, 2 + 2 + 2 = 6 for the
    // first, and the last gives 0.
    b.actions = {ButtonCondAction{OnRelease, 0, {0x07, 0x00}}, ButtonCondAction{OnRollOver | OnDragOver, 13, {0x00}}};
    EXPECT_EQ(EncodeTag(b, 5), Hex("98 08"                    // code 34, 24 bytes
                                   "05 00 00 0A 00"           // id, not a menu, first condition 10 bytes on
                                   "0F 02 00 01 00 00 00 00"  // all states, char 2, depth 1, identity
                                   "06 00 08 00 07 00"        // next in 6; OverDownToOverUp; stop
                                   "00 00 21 1A 00"));        // last; IdleToOverUp|OutDownToOverDown, key 13
    DefineButton2 silent = b;
    silent.actions.clear();
    Bytes noActions = EncodeTag(silent, 5);
    // Bytes 5 and 6 follow the header (2), the id (2) and the menu flag (1).
    EXPECT_EQ(noActions[5], 0);  // ActionOffset 0 when there are none
    EXPECT_EQ(noActions[6], 0);

    DefineButton2 bad = b;
    bad.actions[0].actions = {0x07};  // no ActionEnd
    EXPECT_THROW(EncodeTag(bad, 5), WriteError);
    // Starts again from the good button, so that the next throw can come from the empty states
    // alone.
    bad = b;
    bad.records[0].states = 0;
    EXPECT_THROW(EncodeTag(bad, 5), WriteError);
}

TEST(SwfButton, ButtonSoundsByTransition) {
    DefineButtonSound s;
    s.buttonId = 5;
    // The four transitions are written in a fixed order, and an unused one is a sound id of 0 with
    // no sound info after it. Index 2 therefore comes after two zero ids and before one. Its info
    // byte 14 is 10 for the second bool, no multiple, and 04 for the loop count, which follows as
    // 02 00.
    s.sounds[2] = DefineButtonSound::Entry{9, SoundInfo{false, true, std::nullopt, std::nullopt, std::uint16_t{2}}};
    EXPECT_EQ(EncodeTag(s, 5), Hex("4D 04 05 00 00 00 00 00 09 00 14 02 00 00 00"));
}

TEST(SwfPlace, PlaceObject2WithNameAndClipActions) {
    PlaceObject2 p;
    p.depth = 2;
    p.characterId = 7;
    p.name = "Box";
    // The event flags of both records are also written joined, ahead of the records: 01 | 42 = 43.
    p.clipActions = {ClipActionRecord{EvLoad, 0, {0x00}}, ClipActionRecord{EvEnterFrame | EvKeyDown, 0, {0x07, 0x00}}};
    struct Case {
        std::uint8_t version;
        const char* bytes;
    } cases[] = {
        // Version 5: 16-bit event flags and end flag.
        {5, "A2 02 00 07 00 42 6F 78 00  00 00 43 00  01 00 01 00 00 00 00  42 00 02 00 00 00 07 00  00 00"},
        // Version 6 on: 32-bit flags.
        {6,
         "A2 02 00 07 00 42 6F 78 00  00 00 43 00 00 00  01 00 00 00 01 00 00 00 00  42 00 00 00 02 00 00 00 07 00"
         "  00 00 00 00"},
    };
    for (const Case& c : cases) {
        Bytes tag = EncodeTag(p, c.version);
        // Drops the two-byte short header. That holds while the body stays under 63 bytes, and the
        // low six bits of the first byte are then its length.
        Bytes body(tag.begin() + 2, tag.end());
        EXPECT_EQ(body, Hex(c.bytes)) << int(c.version);
        EXPECT_EQ(tag[0] & 0x3F, body.size());
    }
    PlaceObject2 moved;
    moved.depth = 1;
    // A move with no character id changes what already stands at that depth. The flags byte is 05:
    // 01 for the move, 04 for the matrix.
    moved.move = true;
    moved.matrix = Matrix::Translate(100, -60);
    EXPECT_EQ(EncodeTag(moved, 5), Hex("86 06 05 01 00 10 C9 88"));

    PlaceObject2 dragOut = p;
    dragOut.clipActions = {ClipActionRecord{EvDragOut, 0, {0x00}}};
    EXPECT_THROW(EncodeTag(dragOut, 5), WriteError);  // not a version-5 event
    EXPECT_NO_THROW(EncodeTag(dragOut, 6));
}

// The header has six bits for the length, and the value 63 in them means that a 32-bit length
// follows. A body of 62 is therefore the last with a two-byte header, 12 * 64 + 62 = 0x033E, and
// one of 63 takes 6 + 63 = 69 bytes.
TEST(SwfTags, HeadersSwitchToTheLongFormAt63Bytes) {
    Bytes shortForm = EncodeTag(RawTag{12, Bytes(62, 0)}, 5);
    EXPECT_EQ(Bytes(shortForm.begin(), shortForm.begin() + 2), Hex("3E 03"));
    Bytes longForm = EncodeTag(RawTag{12, Bytes(63, 0)}, 5);
    EXPECT_EQ(Bytes(longForm.begin(), longForm.begin() + 6), Hex("3F 03 3F 00 00 00"));
    EXPECT_EQ(longForm.size(), 69u);
}

TEST(SwfTags, SpritesExportsAndLabels) {
    DefineSprite s;
    s.id = 4;
    // The writer counts the two ShowFrames for the sprite's frame count, 02 00, and adds the End
    // itself. The body is 18 bytes: 39 * 64 + 18 = 0x09D2.
    s.tags = {DoAction{{0x07, 0x00}}, FrameLabel{"x"}, ShowFrame{}, ShowFrame{}};
    EXPECT_EQ(EncodeTag(s, 5), Hex("D2 09 04 00 02 00  02 03 07 00  C2 0A 78 00  40 00 40 00  00 00"));
    EXPECT_EQ(EncodeTag(ExportAssets{{{3, "FEEDME"}}}, 5), Hex("0B 0E 01 00 03 00 46 45 45 44 4D 45 00"));
    EXPECT_EQ(EncodeTag(SetBackgroundColor{RgbHex(0xA5C300)}, 5), Hex("43 02 A5 C3 00"));
    // An action list has to close with ActionEnd, so an empty one is refused.
    EXPECT_THROW(EncodeTag(DoAction{{}}, 5), WriteError);
    // The length is given because a plain literal would stop at the 0. Text in the file ends at
    // its first 0 byte, so a label holding one could not be read back whole.
    EXPECT_THROW(EncodeTag(FrameLabel{std::string("a\0b", 3)}, 5), WriteError);
}

TEST(SwfReader, RefusesDamagedFiles) {
    Movie m;
    m.frameSize = {0, 200, 0, 200};
    m.tags = {ShowFrame{}};
    Bytes good = WriteMovie(m);
    Bytes shortLength = good;
    // Byte 4 is the low byte of the file length, which now says one byte less than there are.
    shortLength[4] -= 1;
    Bytes compressed = good;
    compressed[0] = 'C';
    Bytes noEnd(good.begin(), good.end() - 2);
    // The length is lowered along with the cut, so the missing End is the one thing wrong with
    // this file.
    noEnd[4] -= 2;
    Bytes overrun = good;
    // The fourth byte from the end is the low byte of ShowFrame's header, before its high byte and
    // the two End bytes. A length of 5 then reaches past the two bytes left.
    overrun[overrun.size() - 4] = 0x45;  // ShowFrame claims 5 bytes
    for (const Bytes* b : {&shortLength, &compressed, &noEnd, &overrun}) EXPECT_THROW(ReadMovie(*b), ReadError);
    // The unchanged file still reads, so the refusals above come from the changes.
    EXPECT_NE(Dump(ReadMovie(good)).find("ShowFrame"), std::string::npos);
}

// A movie of the given tags (each already encoded), an End after them.
Bytes MovieOf(const Bytes& tags) {
    // The frame count is fixed at 1, whatever tags are passed in.
    Bytes body = Hex("78 00 05 5F 00 00 0F A0 00 00 0C 01 00");  // RECT, 12 fps, 1 frame
    body.insert(body.end(), tags.begin(), tags.end());
    body.push_back(0);
    body.push_back(0);
    // Sized once and filled: GCC 12 at -O3 reports a false out-of-bounds
    // copy when a vector made from a brace list is then inserted into.
    Bytes file(8 + body.size(), 0);
    const std::uint8_t signature[] = {'F', 'W', 'S', 5};
    std::copy(std::begin(signature), std::end(signature), file.begin());
    std::copy(body.begin(), body.end(), file.begin() + 8);
    // The length in the header counts the whole file, its own 8 bytes included, low byte first.
    const std::uint32_t n = static_cast<std::uint32_t>(file.size());
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return file;
}

// A tag with the long header (code, then a 32-bit length), so any body fits.
Bytes LongTag(std::uint16_t code, const Bytes& body) {
    // For code 39, a sprite, 39 * 64 + 0x3F = 0x09FF is written as FF 09. The 0x3F marks the long
    // form even when the body would fit the short one.
    Bytes tag = {static_cast<std::uint8_t>(((code << 6) | 0x3F) & 0xFF), static_cast<std::uint8_t>((code << 6) >> 8)};
    for (int i = 0; i < 4; ++i) tag.push_back(static_cast<std::uint8_t>(body.size() >> (8 * i)));
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

// Sprites nested depth deep around innermost (a sprite's tags end with End).
Bytes NestedSprites(int depth, const Bytes& innermost) {
    // Built from the inside out: each round wraps all the tags so far in one more sprite. A depth
    // of 0 returns innermost as it is.
    Bytes tags = innermost;
    for (int level = 0; level < depth; ++level) {
        Bytes body = Hex("01 00 01 00");  // sprite id 1, one frame
        body.insert(body.end(), tags.begin(), tags.end());
        body.push_back(0);
        body.push_back(0);
        tags = LongTag(code::DefineSprite, body);
    }
    return tags;
}

TEST(SwfReader, ReadsStayInsideTheirTagAndWorkIsBounded) {
    // PlaceObject2 of 3 bytes whose flags promise an id, a matrix and a name.
    const ReadMovieResult placed = ReadMovie(MovieOf(Hex("83 06 26 01 00")));
    // The flags and the depth use up all 3 bytes, so nothing is left for the id, matrix or name.
    // The name is shown as ? instead of being read from the End tag that follows.
    EXPECT_NE(Dump(placed).find("PlaceObject2 depth 1 name \"?\""), std::string::npos) << Dump(placed);

    // A sprite keeps only its own fields: nothing is copied once per level.
    const Bytes deep = NestedSprites(kMaxSpriteDepth, LongTag(code::DoAction, Bytes(300000, 0x07)));
    const ReadMovieResult nested = ReadMovie(MovieOf(deep));
    const ReadTag* tag = &nested.tags.at(0);
    // tag starts at the outermost sprite, so after 15 steps down it is the sixteenth, whose child
    // is the DoAction. The 4 bytes a sprite keeps are its id and frame count.
    for (int level = 1; level < kMaxSpriteDepth; ++level) {
        EXPECT_EQ(tag->body.size(), 4u);
        tag = &tag->children.at(0);
    }
    EXPECT_EQ(tag->children.at(0).body.size(), 300000u);

    const struct {
        Bytes file;
        const char* problem;
    } refused[] = {
        {MovieOf(NestedSprites(kMaxSpriteDepth + 1, {})), "sprites nested more than 16 deep"},
        {MovieOf(Bytes(2 * (kMaxTags + 1), 0x40)), "more than 1000000 tags"},  // ShowFrame, a million and one times
    };
    // Both inputs go just one past a limit; sixteen nested sprites were accepted above. The
    // message is compared as well, since any other ReadError would mean that a different check had
    // stopped the reader.
    for (const auto& c : refused) {
        try {
            ReadMovie(c.file);
            ADD_FAILURE() << "read without error: " << c.problem;
        } catch (const ReadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        }
    }
}

// MPEG-2 layer III, 32 kbit/s, 22050 Hz, mono: 104-byte frames of 576 samples.
Bytes Mp3Frame(bool info = false) {
    // The size follows from the header below: 72 * 32000 / 22050 = 104.49, cut to 104 because the
    // padding bit is clear.
    Bytes f(104, 0);
    f[0] = 0xFF, f[1] = 0xF3, f[2] = 0x40, f[3] = 0xC0;
    // The marker comes after the 4-byte header and the 9 bytes of side information that a mono
    // MPEG-2 frame has.
    if (info) f[13] = 'I', f[14] = 'n', f[15] = 'f', f[16] = 'o';
    return f;
}

// The movie file is the encoded bytes; a path that cannot take it answers
// false naming the path, and leaves what was there and no temporary file.
TEST(SwfMovieFile, WritesTheMovieOrLeavesTheOldFile) {
    TolvTesting::TempFolder folder;
    Movie m;
    m.version = 5;
    m.frameSize = {0, 200, 0, 100};
    m.frameRate = 12;
    m.tags = {ShowFrame{}};
    const Bytes expected = WriteMovie(m);
    const std::string good = folder.File("movie.swf");
    TolvTesting::WriteFile(good, "old movie");
    std::string error;
    ASSERT_TRUE(WriteMovieFile(m, good, &error)) << error;
    EXPECT_EQ(TolvTesting::ReadFile(good), std::string(expected.begin(), expected.end()));

    const struct {
        const char* name;
        std::string path;
    } refused[] = {
        {"a missing folder", folder.File("none/movie.swf")},
        {"a folder in the way", folder.Path().string()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Cleared so that the text of one case cannot pass for the next.
        error.clear();
        EXPECT_FALSE(WriteMovieFile(m, c.path, &error));
        // rfind from position 0 can match at the start alone, so this tests for a prefix.
        EXPECT_EQ(error.rfind(c.path + ": cannot write: ", 0), 0u) << error;
    }
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        ++entries;
        EXPECT_EQ(entry.path().filename(), "movie.swf");
    }
    // One entry means no temporary file was left and the missing folder "none" was not made.
    EXPECT_EQ(entries, 1u);
}

TEST(SwfMp3, FramesAreCountedAndTagsSkipped) {
    // The ID3v2 size is the last four bytes of the 10-byte header and does not count the header,
    // so 02 covers AA BB and the frames start at byte 12.
    Bytes id3 = Hex("49 44 33 03 00 00 00 00 00 02 AA BB");  // ID3v2 with 2 bytes of body
    Bytes trailer(128, 0);
    trailer[0] = 'T', trailer[1] = 'A', trailer[2] = 'G';
    DefineSound s = Mp3Sound(3, Cat({id3, Mp3Frame(true), Mp3Frame(), Mp3Frame(), trailer}));
    EXPECT_EQ(s.id, 3);
    EXPECT_EQ(s.rate, DefineSound::Hz22050);
    EXPECT_FALSE(s.stereo);
    EXPECT_EQ(s.sampleCount, 1152u);  // the Info frame is not counted
    // Two bytes of samples to skip come first, then two frames of 104. The size shows that the
    // Info frame was left out, since its header is the same as the others'.
    EXPECT_EQ(s.data.size(), 2u + 208u);
    EXPECT_EQ(Bytes(s.data.begin(), s.data.begin() + 6), Hex("00 00 FF F3 40 C0"));
    Bytes body(EncodeTag(s, 5));
    // 217 bytes of body need the long header of 6, and the id takes 2 more, so the format byte is
    // at 8.
    EXPECT_EQ(body[8], 0x2A);  // MP3, 22 kHz, 16 bit, mono
}

TEST(SwfMp3, UnplayableInputIsRefused) {
    // A whole frame, 384 bytes at 128 kbit/s, so its length is in order; 48000 Hz is not among the
    // rates a DefineSound can name.
    Bytes mpeg1At48k(144 * 128000 / 48000, 0);
    mpeg1At48k[0] = 0xFF, mpeg1At48k[1] = 0xFB, mpeg1At48k[2] = 0x94, mpeg1At48k[3] = 0xC0;
    Bytes cut = Mp3Frame();
    cut.resize(50);
    Bytes stereoAfterMono = Cat({Mp3Frame(), Mp3Frame()});
    // Byte 3 of the second frame holds its channel mode: C0 is mono, 00 is stereo. One sound has
    // one channel setting for all its frames.
    stereoAfterMono[104 + 3] = 0x00;
    const Bytes cases[] = {Bytes{}, Hex("00 11 22 33 44"), mpeg1At48k, cut, stereoAfterMono};
    for (const Bytes& c : cases) EXPECT_THROW(Mp3Sound(1, c), WriteError);
}

}  // namespace
}  // namespace tolv::swf
