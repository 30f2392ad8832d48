// The SWF file as data: header values and the tags an uncompressed movie of
// this project needs (definitions, display-list control and actions).
// Coordinates are twips (1/20 pixel) unless a name says otherwise. Action
// bytes are finished AVM1 action records, each block ending with ActionEnd.
// Plain values: no ownership beyond the containers, no threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tolv::swf {

using Bytes = std::vector<std::uint8_t>;

// Pixels to twips, rounded to the nearest twip.
constexpr std::int32_t Px(double pixels) {
    return static_cast<std::int32_t>(pixels * 20.0 + (pixels < 0 ? -0.5 : 0.5));
}

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};
constexpr Rgba RgbHex(std::uint32_t rgb, std::uint8_t alpha = 255) {
    return Rgba{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                static_cast<std::uint8_t>(rgb), alpha};
}

struct Rect {
    std::int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
};

// Affine placement; scale and rotate/skew as real numbers (written 16.16).
struct Matrix {
    std::optional<std::pair<double, double>> scale;   // x, y
    std::optional<std::pair<double, double>> rotate;  // skew0, skew1
    std::int32_t translateX = 0, translateY = 0;

    static Matrix Translate(std::int32_t x, std::int32_t y) {
        Matrix m;
        m.translateX = x;
        m.translateY = y;
        return m;
    }
    static Matrix ScaleAt(double sx, double sy, std::int32_t x, std::int32_t y) {
        Matrix m = Translate(x, y);
        m.scale = {sx, sy};
        return m;
    }
};

// Colour transform with alpha; terms are the file's 8.8 multipliers (256 = 1)
// and additive values.
struct ColorTransform {
    std::optional<std::array<std::int16_t, 4>> mult;  // r, g, b, a
    std::optional<std::array<std::int16_t, 4>> add;
};

// ---- shapes ---------------------------------------------------------------

struct FillStyle {  // solid fills only
    Rgba color;
};
struct LineStyle {
    std::uint16_t width = 20;  // twips
    Rgba color;
};

// Style indices are 1-based into the shape's arrays; 0 means "none".
struct StyleChange {
    std::optional<std::pair<std::int32_t, std::int32_t>> moveTo;  // absolute
    std::optional<std::uint16_t> fill0, fill1, line;
};
struct StraightEdge {
    std::int32_t dx = 0, dy = 0;
};
struct CurvedEdge {
    std::int32_t controlDx = 0, controlDy = 0, anchorDx = 0, anchorDy = 0;
};
using ShapeRecord = std::variant<StyleChange, StraightEdge, CurvedEdge>;

struct Shape {
    std::vector<FillStyle> fills;
    std::vector<LineStyle> lines;
    std::vector<ShapeRecord> records;
};

// DefineShape (1), DefineShape2 (2) or DefineShape3 (3, colours with alpha).
struct DefineShape {
    std::uint16_t id = 0;
    int version = 1;
    Rect bounds;
    Shape shape;
};

// ---- text -----------------------------------------------------------------

// DefineFont2 naming a device font: no glyphs, the player uses its own face.
struct DefineDeviceFont {
    std::uint16_t id = 0;
    std::string name;
    bool bold = false, italic = false;
};

struct EditTextLayout {
    enum Align : std::uint8_t { Left = 0, Right = 1, Center = 2, Justify = 3 };
    Align align = Left;
    std::uint16_t leftMargin = 0, rightMargin = 0, indent = 0;  // twips
    std::int16_t leading = 0;
};

struct DefineEditText {
    std::uint16_t id = 0;
    Rect bounds;
    bool wordWrap = false, multiline = false, password = false, readOnly = false;
    bool autoSize = false, noSelect = false, border = false, html = false;
    bool useOutlines = false;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> font;  // font id, height in twips
    std::optional<Rgba> textColor;
    std::optional<std::uint16_t> maxLength;
    std::optional<EditTextLayout> layout;
    std::string variableName;  // empty: bound to nothing
    std::optional<std::string> initialText;
};

// ---- sound ----------------------------------------------------------------

struct DefineSound {
    enum Format : std::uint8_t { Uncompressed = 0, Adpcm = 1, Mp3 = 2, UncompressedLe = 3 };
    enum Rate : std::uint8_t { Hz5512 = 0, Hz11025 = 1, Hz22050 = 2, Hz44100 = 3 };
    std::uint16_t id = 0;
    Format format = Mp3;
    Rate rate = Hz22050;
    bool sixteenBit = true, stereo = false;
    std::uint32_t sampleCount = 0;
    Bytes data;  // for MP3: SeekSamples (SI16) followed by the frames
};

struct SoundInfo {
    bool syncStop = false, syncNoMultiple = false;
    std::optional<std::uint32_t> inPoint, outPoint;
    std::optional<std::uint16_t> loops;
};

struct StartSound {
    std::uint16_t soundId = 0;
    SoundInfo info;
};

// ---- buttons --------------------------------------------------------------

enum ButtonState : std::uint8_t { StateUp = 1, StateOver = 2, StateDown = 4, StateHit = 8 };

struct ButtonRecord {
    std::uint8_t states = 0;  // ButtonState bits
    std::uint16_t characterId = 0;
    std::uint16_t depth = 1;
    Matrix matrix;
    ColorTransform colorTransform;
};

// State transitions of a button condition; the usual event names alias them.
enum ButtonCondition : std::uint16_t {
    IdleToOverUp = 1 << 0,
    OverUpToIdle = 1 << 1,
    OverUpToOverDown = 1 << 2,
    OverDownToOverUp = 1 << 3,
    OverDownToOutDown = 1 << 4,
    OutDownToOverDown = 1 << 5,
    OutDownToIdle = 1 << 6,
    IdleToOverDown = 1 << 7,
    OverDownToIdle = 1 << 8,
    OnRollOver = IdleToOverUp,
    OnRollOut = OverUpToIdle,
    OnPress = OverUpToOverDown,
    OnRelease = OverDownToOverUp,
    OnReleaseOutside = OutDownToIdle,
    OnDragOut = OverDownToOutDown,
    OnDragOver = OutDownToOverDown,
};

struct ButtonCondAction {
    std::uint16_t conditions = 0;  // ButtonCondition bits
    std::uint8_t keyCode = 0;      // 0: none
    Bytes actions;
};

struct DefineButton2 {
    std::uint16_t id = 0;
    bool trackAsMenu = false;
    std::vector<ButtonRecord> records;
    std::vector<ButtonCondAction> actions;
};

// Sounds for the transitions OverUpToIdle, IdleToOverUp, OverUpToOverDown,
// OverDownToOverUp, in that order.
struct DefineButtonSound {
    struct Entry {
        std::uint16_t soundId = 0;
        SoundInfo info;
    };
    std::uint16_t buttonId = 0;
    std::array<std::optional<Entry>, 4> sounds;
};

// ---- display list and actions -------------------------------------------

// Clip events of PlaceObject2 clip actions; the bit values are the file's.
// Movies of version 5 hold the low 16 bits only.
enum ClipEvent : std::uint32_t {
    EvLoad = 1u << 0,
    EvEnterFrame = 1u << 1,
    EvUnload = 1u << 2,
    EvMouseMove = 1u << 3,
    EvMouseDown = 1u << 4,
    EvMouseUp = 1u << 5,
    EvKeyDown = 1u << 6,
    EvKeyUp = 1u << 7,
    EvData = 1u << 8,
    EvInitialize = 1u << 9,
    EvPress = 1u << 10,
    EvRelease = 1u << 11,
    EvReleaseOutside = 1u << 12,
    EvRollOver = 1u << 13,
    EvRollOut = 1u << 14,
    EvDragOver = 1u << 15,
    EvDragOut = 1u << 16,
    EvKeyPress = 1u << 17,
    EvConstruct = 1u << 18,
};

struct ClipActionRecord {
    std::uint32_t events = 0;  // ClipEvent bits
    std::uint8_t keyCode = 0;  // with EvKeyPress only
    Bytes actions;
};

struct PlaceObject2 {
    std::uint16_t depth = 1;
    bool move = false;
    std::optional<std::uint16_t> characterId;
    std::optional<Matrix> matrix;
    std::optional<ColorTransform> colorTransform;
    std::optional<std::uint16_t> ratio;
    std::optional<std::string> name;
    std::optional<std::uint16_t> clipDepth;
    std::vector<ClipActionRecord> clipActions;
};

struct RemoveObject2 {
    std::uint16_t depth = 1;
};
struct ShowFrame {};
struct DoAction {
    Bytes actions;
};
struct FrameLabel {
    std::string name;
};

// Tags allowed inside a sprite's own timeline.
using ControlTag = std::variant<PlaceObject2, RemoveObject2, ShowFrame, DoAction, FrameLabel, StartSound>;

// The frame count is the number of ShowFrame tags; End is written for it.
struct DefineSprite {
    std::uint16_t id = 0;
    std::vector<ControlTag> tags;
};

struct SetBackgroundColor {
    Rgba color;  // alpha not written
};
struct ExportAssets {
    std::vector<std::pair<std::uint16_t, std::string>> assets;
};
// Any tag given as its code and body.
struct RawTag {
    std::uint16_t code = 0;
    Bytes body;
};

using Tag = std::variant<SetBackgroundColor, DefineShape, DefineDeviceFont, DefineEditText, DefineSound, DefineButton2,
                         DefineButtonSound, DefineSprite, ExportAssets, PlaceObject2, RemoveObject2, ShowFrame,
                         DoAction, FrameLabel, StartSound, RawTag>;

// Uncompressed movie. The frame count is the number of top-level ShowFrame
// tags; End is written after the last tag.
struct Movie {
    std::uint8_t version = 5;
    Rect frameSize;
    double frameRate = 12.0;  // written as 8.8
    std::vector<Tag> tags;
};

// Tag codes used by the writer and the reader.
namespace code {
constexpr std::uint16_t End = 0, ShowFrame = 1, DefineShape = 2, PlaceObject = 4, RemoveObject = 5, DefineBits = 6,
                        DefineButton = 7, SetBackgroundColor = 9, DefineFont = 10, DefineText = 11, DoAction = 12,
                        DefineSound = 14, StartSound = 15, DefineButtonSound = 17, DefineShape2 = 22, PlaceObject2 = 26,
                        RemoveObject2 = 28, DefineShape3 = 32, DefineButton2 = 34, DefineEditText = 37,
                        DefineSprite = 39, FrameLabel = 43, DefineFont2 = 48, ExportAssets = 56;
}

}  // namespace tolv::swf
