// build_config_movie: declares the configuration movie (SWF 5) and writes it.
// The artwork is drawn here from simple figures; the behaviour lives in the
// ActionScript sections of scripts/*.as, compiled and attached below.
//
// Stage coordinates are pixels, origin top left. The list and the mascot are
// drawn in their own scale and placed smaller (see kListScale, kMascotScale).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "resources/config_movie/script_library.h"
#include "authoring/swf/swf_draw.h"
#include "authoring/swf/swf_mp3.h"
#include "authoring/swf/swf_writer.h"

namespace {

using namespace tolv::swf;
using tolv::config_movie::ScriptLibrary;

// Builds the movie as one list of tags and writes it to a file. main loads the scripts and the
// sound, Declare lays out the stage, and helpers such as ListBox and Mascot define one part and
// answer its character id. A shared Declaration hands out the ids and collects the definitions in
// the order they are made, so a part has to be defined before a tag can refer to it. Placements on
// the main timeline are gathered apart and appended after the definitions, with the frame scripts
// last.
const Rgba kBackground = RgbHex(0xA5C300);
const Rgba kInk = RgbHex(0x000000);
const Rgba kWhite = RgbHex(0xFFFFFF);
const Rgba kDarkGreen = RgbHex(0x2E4600);
const Rgba kButtonUp = RgbHex(0x3F6000);
const Rgba kButtonOver = RgbHex(0x5E8C00);
const Rgba kButtonDown = RgbHex(0x243700);
const Rgba kRed = RgbHex(0xCC0000);
const double kListScale = 167.0 / 300.0;  // 15 rows of 20 in the list's own scale fill 167 pixels
const double kMascotScale = 0.5;
// Key codes of a button's keyPress condition (not their Key.getCode() 9, 27).
constexpr std::uint8_t kButtonKeyTab = 18;
constexpr std::uint8_t kButtonKeyEscape = 19;

// Sizes, the font size included, are in pixels. The defaults describe a read-only, unselectable,
// single-line field; input lifts both restrictions.
struct TextSpec {
    double width = 100, height = 20;
    std::uint16_t font = 0;
    double size = 16;
    Rgba color = kInk;
    std::string variable;
    std::optional<std::string> text;
    bool input = false, border = false, multiline = false;
    EditTextLayout::Align align = EditTextLayout::Left;
};

class Declaration {
public:
    // Holds a reference, so the script library must outlive this object.
    explicit Declaration(ScriptLibrary& scripts) : as_(scripts) {}

    // The definition is appended before its id is answered, so a tag built with that id lands
    // later in the movie than the shape itself.
    std::uint16_t Shape(const Drawing& d) {
        std::uint16_t id = next_++;
        tags_.push_back(d.Define(id));
        return id;
    }

    std::uint16_t Text(const TextSpec& t) {
        DefineEditText e;
        e.id = next_++;
        e.bounds = {0, Px(t.width), 0, Px(t.height)};
        e.font = std::make_pair(t.font, static_cast<std::uint16_t>(Px(t.size)));
        e.textColor = t.color;
        e.variableName = t.variable;
        e.initialText = t.text;
        e.readOnly = !t.input;
        e.noSelect = !t.input;
        e.border = t.border;
        // Wrapping follows multiline: a one-line field keeps long text on its line instead of
        // breaking it.
        e.multiline = t.multiline;
        e.wordWrap = t.multiline;
        // Left-aligned input fields go without a layout record; read-only text gets one whatever
        // its alignment.
        if (t.align != EditTextLayout::Left || !t.input) e.layout = EditTextLayout{t.align, 0, 0, 0, 0};
        tags_.push_back(e);
        return e.id;
    }

    std::uint16_t Font(const std::string& name, bool bold) {
        std::uint16_t id = next_++;
        tags_.push_back(DefineDeviceFont{id, name, bold, false});
        return id;
    }

    // Nested calls in the argument, such as Place(1, d.Shape(hi), 0, 0), run before this body
    // does. The parts of a sprite therefore come earlier in the tag list than the sprite and have
    // lower ids.
    std::uint16_t Sprite(std::vector<ControlTag> tags) {
        std::uint16_t id = next_++;
        tags_.push_back(DefineSprite{id, std::move(tags)});
        return id;
    }

    std::uint16_t Button(std::vector<ButtonRecord> records, std::vector<ButtonCondAction> actions) {
        std::uint16_t id = next_++;
        DefineButton2 b;
        b.id = id;
        b.records = std::move(records);
        b.actions = std::move(actions);
        tags_.push_back(std::move(b));
        return id;
    }

    // Overwrites whatever id the sound came with; it is taken by value, so the caller's copy keeps
    // its own.
    std::uint16_t Sound(DefineSound s) {
        const std::uint16_t id = next_++;
        s.id = id;
        tags_.push_back(std::move(s));
        return id;
    }

    // For tags that take no character id, such as the background colour and the export list.
    void Raw(Tag t) { tags_.push_back(std::move(t)); }

    Bytes Script(const std::string& file, const std::string& section) { return as_.Compile(file, section); }

    // The 0 means that no key press is part of the condition; the key actions in Declare fill that
    // field themselves.
    ButtonCondAction On(std::uint16_t conditions, const std::string& file, const std::string& section) {
        return ButtonCondAction{conditions, 0, Script(file, section)};
    }
    ClipActionRecord OnClip(std::uint32_t events, const std::string& file, const std::string& section) {
        return ClipActionRecord{events, 0, Script(file, section)};
    }

    // Handed out by reference so that Declare can move the whole list into the movie. Definitions
    // made after that move would not reach the movie.
    std::vector<Tag>& tags() { return tags_; }

private:
    ScriptLibrary& as_;
    std::vector<Tag> tags_;
    // Shared by all kinds of character, so a shape and a sound cannot get the same id.
    std::uint16_t next_ = 1;
};

// Describes a new object at a depth. To change what already lies there, callers set move on the
// result. An empty name leaves the instance unnamed, and a scale of exactly 1 gives a plain
// translation without scale factors.
PlaceObject2 Place(std::uint16_t depth, std::uint16_t id, double x, double y, std::string name = "",
                   double scale = 1.0) {
    PlaceObject2 p;
    p.depth = depth;
    p.characterId = id;
    p.matrix = scale == 1.0 ? Matrix::Translate(Px(x), Px(y)) : Matrix::ScaleAt(scale, scale, Px(x), Px(y));
    if (!name.empty()) p.name = std::move(name);
    return p;
}

// states is a set of bits, so one character can serve several button states, as the track's
// picture does for up, over and down.
ButtonRecord Look(std::uint8_t states, std::uint16_t id, std::uint16_t depth, double x = 0, double y = 0) {
    return ButtonRecord{states, id, depth, Matrix::Translate(Px(x), Px(y)), ColorTransform{}};
}

struct Fonts {
    std::uint16_t serif = 0, serifBold = 0, sans = 0;
};

// A push button: the face and its caption lie on the timeline below the
// button itself, whose over and down looks only tint them. (A caption inside
// the button would take the pointer away from the button in some players.)
struct PushButtonParts {
    std::uint16_t face = 0, caption = 0, button = 0;
    double captionX = 0, captionY = 0;
};
// A caption's field reaches this far past the face on both sides, so that a
// bold font wider than the movie's own (a player's device font) still shows
// the whole word, centred.
constexpr double kCaptionOverhang = 12;
// Defines the three parts but places nothing; captionX and captionY are offsets from the face's
// corner. For a 62 x 21 face with a 14 pixel caption, the field is 86 wide and 14 * 1.45 + 4 =
// 24.3 high, so it goes to x -12 and y (21 - 24.3) / 2 = -1.65, centred over the face.
PushButtonParts PushButton(Declaration& d, const Fonts& f, double w, double h, const std::string& caption,
                           double captionSize, std::vector<ButtonCondAction> actions) {
    PushButtonParts parts;
    Drawing face;
    face.RoundRect(0, 0, w, h, h / 3, kButtonUp, Stroke{1.5, kDarkGreen});
    face.RoundRect(2, 2, w - 4, h / 2 - 2, h / 4, RgbHex(0xFFFFFF, 40));
    parts.face = d.Shape(face);
    auto tint = [&](Rgba color) {
        Drawing g;
        g.RoundRect(0, 0, w, h, h / 3, color);
        return d.Shape(g);
    };
    std::uint16_t over = tint(RgbHex(0xFFFFFF, 56)), down = tint(RgbHex(0x000000, 72));
    TextSpec t;
    t.width = w + 2 * kCaptionOverhang;
    t.height = captionSize * 1.45 + 4;
    t.font = f.serifBold;
    t.size = captionSize;
    t.color = kWhite;
    t.text = caption;
    t.align = EditTextLayout::Center;
    parts.caption = d.Text(t);
    parts.captionX = -kCaptionOverhang;
    parts.captionY = (h - t.height) / 2;
    // There is no up look, so the face below shows untouched until the pointer arrives. The down
    // figure doubles as the hit area because it covers the whole face.
    parts.button = d.Button({Look(StateOver, over, 1), Look(StateDown | StateHit, down, 1)}, std::move(actions));
    return parts;
}

// An invisible button over a label: hover shows its help text.
std::uint16_t HelpButton(Declaration& d, double w, double h, const std::string& section) {
    Drawing hit;
    hit.Rectangle(0, 0, w, h, kInk);
    return d.Button({Look(StateHit, d.Shape(hit), 1)},
                    {d.On(OnRollOver, "buttons", section + " rollOver"), d.On(OnRollOut, "buttons", "any rollOut")});
}

// A sprite of five frames: the empty box, then four stages of the tick. The tick lies at depth 2,
// above the box and below the toggle button, which keeps receiving presses while the tick is
// shown.
std::uint16_t CheckBox(Declaration& d) {
    Drawing box;
    box.Rectangle(0, 0, 18, 18, kWhite, Stroke{1.5, kInk});
    std::uint16_t boxId = d.Shape(box);
    Drawing hit;
    // Reaches 2 pixels past the 18 pixel box on all sides, which makes it easier to hit.
    hit.Rectangle(-2, -2, 22, 22, kInk);
    std::uint16_t toggle = d.Button({Look(StateHit, d.Shape(hit), 1)}, {d.On(OnPress, "checkbox", "toggle press")});
    // The tick drawn stroke by stroke: (4,9) down to (8,14), then up to (15,3).
    const Stroke pen{2.5, kDarkGreen};
    // Each entry is the whole line drawn so far, not just the new piece, because a frame's tick
    // replaces the one before it.
    std::vector<std::vector<Drawing::Point>> steps = {
        {{4, 9}, {6, 11.5}},
        {{4, 9}, {8, 14}},
        {{4, 9}, {8, 14}, {11.5, 8.5}},
        {{4, 9}, {8, 14}, {15, 3}},
    };
    std::vector<ControlTag> t = {Place(1, boxId, 0, 0), Place(3, toggle, 0, 0),
                                 DoAction{d.Script("checkbox", "frame1")}, ShowFrame{}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        Drawing tick;
        tick.Polyline(steps[i], pen);
        PlaceObject2 p = Place(2, d.Shape(tick), 0, 0);
        // The first stage fills an empty depth; the later ones find depth 2 taken and need move to
        // swap the picture there.
        p.move = i > 0;
        t.push_back(p);
        if (i + 1 == steps.size()) t.push_back(DoAction{d.Script("checkbox", "lastframe")});
        t.push_back(ShowFrame{});
    }
    return d.Sprite(std::move(t));
}

// DaListBox in its own scale: rows 249 x 20, scroll bar 24 wide at x 249.
// A row's text is set 2 higher than the row, and the frame's border lies
// wholly outside the 15 rows with a margin: the descenders of the last row
// (the text's line is taller than a row in some players) stay clear of it.
std::uint16_t ListBox(Declaration& d, const Fonts& f) {
    const double rowW = 249, rowH = 20, barW = 24, height = 300;
    const double labelRaise = 2, frameMargin = 3;
    Drawing hi;
    hi.Rectangle(0, 0, rowW, rowH, RgbHex(0xD6E98F));
    std::uint16_t hiClip = d.Sprite({Place(1, d.Shape(hi), 0, 0), ShowFrame{}});
    TextSpec label;
    label.width = rowW - 6;
    label.height = rowH;
    label.font = f.serif;
    label.size = 14;
    // The player looks this variable up on the timeline that holds the field, so the fifteen
    // instances of the one row sprite can show different text.
    label.variable = "Label";
    std::uint16_t labelId = d.Text(label);
    Drawing rowHit;
    rowHit.Rectangle(0, 0, rowW, rowH, kInk);
    // OnReleaseOutside is included because a press that starts on a row may end elsewhere, as when
    // the row is dragged away; the release script runs in both cases.
    std::uint16_t rowButton =
        d.Button({Look(StateHit, d.Shape(rowHit), 1)},
                 {d.On(OnPress, "list", "row press"), d.On(OnRelease | OnReleaseOutside, "list", "row release")});
    std::uint16_t row = d.Sprite(
        {Place(1, hiClip, 0, 0, "Hi"), Place(2, labelId, 3, -labelRaise), Place(3, rowButton, 0, 0), ShowFrame{}});
    std::vector<ControlTag> rows;
    // Row1 lies at y 0 and Row15 at 280, so the rows end at 300, the height of the scroll bar. The
    // count here and that height have to change together.
    for (int r = 1; r <= 15; ++r)
        rows.push_back(Place(static_cast<std::uint16_t>(r), row, 0, (r - 1) * rowH, "Row" + std::to_string(r)));
    rows.push_back(ShowFrame{});
    std::uint16_t myListBox = d.Sprite(std::move(rows));

    // Scroll bar.
    Drawing track;
    track.Rectangle(0, 0, barW, height, RgbHex(0xE4E9D2), Stroke{1, RgbHex(0x6B7A3A)});
    std::uint16_t trackId = d.Shape(track);
    Drawing trackArea;
    trackArea.Rectangle(0, 0, barW, height, kInk);
    // The track pages the list; the thumb and the arrows lie above it.
    std::uint16_t trackButton =
        d.Button({Look(StateUp | StateOver | StateDown, trackId, 1), Look(StateHit, d.Shape(trackArea), 2)},
                 {d.On(OnPress, "scrollbar", "track press")});
    // Hit areas are single figures: where figures of one shape overlap, some
    // players count the overlap as outside.
    Drawing square;
    square.Rectangle(0, 0, barW, barW, kInk);
    std::uint16_t squareHit = d.Shape(square);
    // Makes one arrow button; up chooses the direction of the triangle and section the press
    // script. Both arrows share squareHit and the release script, which also runs when the pointer
    // has left the arrow.
    auto arrowButton = [&](bool up, const std::string& section) {
        auto look = [&](Rgba fill) {
            Drawing g;
            g.Rectangle(0, 0, barW, barW, fill, Stroke{1, kDarkGreen});
            if (up)
                g.Polygon({{6, 16}, {12, 7}, {18, 16}}, kWhite);
            else
                g.Polygon({{6, 8}, {12, 17}, {18, 8}}, kWhite);
            return d.Shape(g);
        };
        return d.Button(
            {Look(StateUp, look(kButtonUp), 1), Look(StateOver, look(kButtonOver), 1),
             Look(StateDown, look(kButtonDown), 1), Look(StateHit, squareHit, 2)},
            {d.On(OnPress, "scrollbar", section), d.On(OnRelease | OnReleaseOutside, "scrollbar", "arrow release")});
    };
    std::uint16_t upButton = arrowButton(true, "up press");
    std::uint16_t downButton = arrowButton(false, "down press");
    // The thumb is drawn 20 wide inside the 24 wide bar, with three grip lines; its hit area below
    // takes the full width.
    auto thumbLook = [&](Rgba fill) {
        Drawing g;
        g.RoundRect(2, 0, barW - 4, 30, 4, fill, Stroke{1, kDarkGreen});
        for (double y : {11.0, 15.0, 19.0}) g.Polyline({{8, y}, {16, y}}, Stroke{1, kWhite});
        return d.Shape(g);
    };
    Drawing thumbArea;
    thumbArea.Rectangle(0, 0, barW, 30, kInk);
    std::uint16_t thumbHit = d.Shape(thumbArea);
    std::uint16_t thumbButton = d.Button(
        {Look(StateUp, thumbLook(RgbHex(0x7D9A2A)), 1), Look(StateOver, thumbLook(kButtonOver), 1),
         Look(StateDown, thumbLook(kButtonDown), 1), Look(StateHit, thumbHit, 2)},
        {d.On(OnPress, "scrollbar", "thumb press"), d.On(OnRelease | OnReleaseOutside, "scrollbar", "thumb release")});
    // The button is wrapped in a sprite because SWF 5 scripts can address and move a named clip,
    // but not a button.
    std::uint16_t thumb = d.Sprite({Place(1, thumbButton, 0, 0), ShowFrame{}});
    std::uint16_t scrollbar =
        d.Sprite({Place(1, trackButton, 0, 0), Place(2, thumb, 0, 24, "Thumb"), Place(3, upButton, 0, 0),
                  Place(4, downButton, 0, height - barW), DoAction{d.Script("scrollbar", "frame1")}, ShowFrame{}});

    Drawing frame;
    // Spans y -3 to 303 and x 0 to 273, the rows and the bar together.
    frame.Rectangle(0, -frameMargin, rowW + barW, height + 2 * frameMargin, kWhite, Stroke{2, kDarkGreen});
    std::uint16_t frameId = d.Shape(frame);
    // Held in a variable because the clip actions have to be set before the placement is copied
    // into the sprite's list.
    PlaceObject2 bar = Place(3, scrollbar, rowW, 0, "MyScrollbar");
    bar.clipActions = {d.OnClip(EvEnterFrame, "scrollbar", "enterFrame")};
    return d.Sprite({Place(1, frameId, 0, 0), Place(2, myListBox, 0, 0, "MyListBox"), bar,
                     DoAction{d.Script("list", "frame1")}, ShowFrame{}});
}

// The row copy that follows the pointer, centred on it; exported "DragRow".
std::uint16_t DragRow(Declaration& d, const Fonts& f) {
    Drawing g;
    g.Rectangle(-80, -11, 160, 22, RgbHex(0xFFFFFF, 190), Stroke{1, kDarkGreen});
    TextSpec t;
    t.width = 154;
    t.height = 20;
    t.font = f.serif;
    t.size = 14;
    t.variable = "Label";
    std::uint16_t shape = d.Shape(g), text = d.Text(t);
    return d.Sprite({Place(1, shape, 0, 0), Place(2, text, -77, -10), ShowFrame{}});
}

// MistaMouse, drawn at twice its stage size, feet at the origin, facing
// right; and MessageBalloon, the same balloon on its own, which shows a
// message while the mascot is away from its place.
struct MascotParts {
    std::uint16_t mascot = 0, messageBalloon = 0;
};
// Figures added later cover earlier ones, so the tail comes first and its root vanishes behind the
// body. The order of the ears, head, eye and nose matters for the same reason.
MascotParts Mascot(Declaration& d, const Fonts& f) {
    const Rgba fur = RgbHex(0x9A9A9A), line = RgbHex(0x4A4A4A), pink = RgbHex(0xEBA3AC), light = RgbHex(0xCBCBCB);
    Drawing body;
    body.Curve({-40, -30}, {-100, -20}, {-86, -76}, Stroke{4, pink});
    body.Ellipse(0, -38, 44, 32, fur, Stroke{2, line});
    body.Ellipse(8, -30, 26, 18, light);
    body.Ellipse(26, -98, 14, 14, fur, Stroke{2, line});
    body.Ellipse(26, -98, 8, 8, pink);
    body.Ellipse(52, -100, 13, 13, fur, Stroke{2, line});
    body.Ellipse(52, -100, 7, 7, pink);
    body.Ellipse(40, -72, 24, 22, fur, Stroke{2, line});
    body.Ellipse(48, -77, 4, 4.5, kInk);
    body.Ellipse(49.5, -78.5, 1.5, 1.5, kWhite);
    body.Ellipse(64, -68, 5, 4.5, RgbHex(0xD9566A));
    // The three whiskers fan out from one point beside the nose.
    for (auto [x, y] : std::vector<Drawing::Point>{{84, -74}, {87, -63}, {82, -53}})
        body.Polyline({{60, -64}, {x, y}}, Stroke{1, RgbHex(0x333333)});
    std::uint16_t bodyId = d.Shape(body);
    // a and b are the x positions of the two feet, so the three calls give a stand, a wide step
    // and a narrow one.
    auto feet = [&](double a, double b) {
        Drawing g;
        g.Ellipse(a, -4, 12, 5, pink, Stroke{1, line});
        g.Ellipse(b, -4, 12, 5, pink, Stroke{1, line});
        return d.Shape(g);
    };
    std::uint16_t stand = feet(-18, 20), stepA = feet(-28, 28), stepB = feet(-8, 10);
    PlaceObject2 a = Place(1, stepA, 0, 0), b = Place(1, stepB, 0, 0);
    // The steps replace the feet at depth 1 while the body stays untouched at depth 2, so a
    // walking frame stores just the new feet.
    a.move = b.move = true;
    std::uint16_t walker =
        d.Sprite({Place(1, stand, 0, 0), Place(2, bodyId, 0, 0), DoAction{d.Script("mascot", "walk frame1")},
                  ShowFrame{}, a, ShowFrame{}, b, DoAction{d.Script("mascot", "walk loop")}, ShowFrame{}});

    Drawing balloon;
    balloon.Polygon({{84, -72}, {44, -48}, {84, -52}}, kWhite, Stroke{2, kInk});
    balloon.RoundRect(82, -126, 592, 124, 26, kWhite, Stroke{2, kInk});
    // Painted last and without an outline: it hides the stretch of the balloon's border that would
    // cut across the root of the pointed tail.
    balloon.Polygon({{86, -70}, {80, -54}, {86, -54}}, kWhite);
    std::uint16_t bubble = d.Sprite({Place(1, d.Shape(balloon), 0, 0), ShowFrame{}});
    TextSpec says;
    // Placed at (90, -124), the text runs to x 666 inside a balloon that spans 82 to 674, leaving
    // 8 pixels free on both sides.
    says.width = 576;
    says.height = 118;
    says.font = f.sans;
    says.size = 15;
    says.variable = "MrMouseSays";
    says.multiline = true;
    says.align = EditTextLayout::Center;
    std::uint16_t saysId = d.Text(says);
    TextSpec message = says;
    // The same layout bound to another variable, so the two balloons can hold different messages.
    message.variable = "Says";
    std::uint16_t messageId = d.Text(message);

    Drawing hit;
    // Ends at x 80, just short of the balloon's box at 82, so that the pointer over the message
    // does not count as being over the mascot.
    hit.RoundRect(-90, -122, 170, 122, 30, kInk);  // body, head and tail
    std::uint16_t bodyButton = d.Button({Look(StateHit, d.Shape(hit), 1)}, {d.On(OnRollOver, "mascot", "body rollOver"),
                                                                            d.On(OnRollOut, "mascot", "body rollOut"),
                                                                            d.On(OnRelease, "mascot", "body release")});
    MascotParts parts;
    // The button lies on top so that the walker below it cannot take the pointer. Bubble and Body
    // are named for the scripts to reach them.
    parts.mascot = d.Sprite({Place(1, bubble, 0, 0, "Bubble"), Place(2, saysId, 90, -124),
                             Place(3, walker, 0, 0, "Body"), Place(4, bodyButton, 0, 0), ShowFrame{}});
    parts.messageBalloon = d.Sprite({Place(1, bubble, 0, 0), Place(2, messageId, 90, -124), ShowFrame{}});
    return parts;
}

// Oscar, the trash can, 42 x 54; the lid lifts and chews while it eats.
std::uint16_t TrashCan(Declaration& d) {
    const Rgba metal = RgbHex(0x8C959D), dark = RgbHex(0x3A4046), lidColor = RgbHex(0xA9B1B9);
    Drawing can;
    can.Polygon({{4, 14}, {38, 14}, {35, 54}, {7, 54}}, metal, Stroke{1.5, dark});
    for (double x : {13.0, 21.0, 29.0}) can.Polyline({{x, 18}, {x + (x - 21) * 0.1, 50}}, Stroke{1, dark});
    std::uint16_t canId = d.Shape(can);
    Drawing hit;
    hit.Rectangle(0, 0, 42, 54, kInk);
    std::uint16_t canButton =
        d.Button({Look(StateUp | StateOver | StateDown, canId, 1), Look(StateHit, d.Shape(hit), 2)},
                 {d.On(OnRollOver, "trash", "can rollOver"), d.On(OnRollOut, "trash", "can rollOut")});
    // lift raises the lid by that many pixels, and eyes fills the gap this opens. With lift 9 the
    // lid spans y -1 to 5 and the dark opening 5 to 14, so they meet without a slit; with 0 the
    // lid rests at 8 to 14.
    auto lid = [&](double lift, bool eyes) {
        Drawing g;
        if (eyes) {
            g.Rectangle(5, 14 - lift, 32, lift, RgbHex(0x1C1F22));
            g.Ellipse(15, 15 - lift / 2, 4, 4, kWhite);
            g.Ellipse(27, 15 - lift / 2, 4, 4, kWhite);
            g.Ellipse(16, 16 - lift / 2, 1.8, 1.8, kInk);
            g.Ellipse(26, 16 - lift / 2, 1.8, 1.8, kInk);
        }
        g.RoundRect(0, 8 - lift, 42, 6, 2, lidColor, Stroke{1.5, dark});
        g.RoundRect(16, 4 - lift, 10, 4, 1.5, lidColor, Stroke{1.5, dark});
        return d.Shape(g);
    };
    std::uint16_t closed = lid(0, false), open = lid(9, true), half = lid(5, true);
    PlaceObject2 o = Place(2, open, 0, 0), h = Place(2, half, 0, 0);
    // Needed because the closed lid already occupies depth 2.
    o.move = h.move = true;
    return d.Sprite({Place(1, canButton, 0, 0), Place(2, closed, 0, 0), DoAction{d.Script("trash", "frame1")},
                     ShowFrame{}, FrameLabel{"Munch"}, o, ShowFrame{}, h, DoAction{d.Script("trash", "munch loop")},
                     ShowFrame{}});
}

// The small arrow by the instance name, sliding right and back.
std::uint16_t Arrow(Declaration& d) {
    Drawing g;
    g.Polygon({{0, 6.5}, {12, 0}, {12, 4}, {34, 4}, {34, 9}, {12, 9}, {12, 13}}, kRed, Stroke{1, RgbHex(0x600000)});
    std::uint16_t shape = d.Shape(g);
    std::vector<ControlTag> t;
    // Twelve frames at the movie's 12 frames a second make one slide a second. The list stops at 2
    // because the loop back to the first frame supplies the 0.
    const double offsets[] = {0, 2, 4, 6, 8, 10, 12, 10, 8, 6, 4, 2};
    for (std::size_t i = 0; i < std::size(offsets); ++i) {
        PlaceObject2 p = Place(1, shape, offsets[i], 0);
        p.move = i > 0;
        // Without a character id the tag just shifts the arrow already at that depth instead of
        // replacing it.
        if (p.move) p.characterId.reset();
        t.push_back(p);
        t.push_back(ShowFrame{});
    }
    return d.Sprite(std::move(t));
}

// Binary mode matters on Windows, where text mode would alter the bytes of the MP3. An empty file
// gives empty Bytes; a file that cannot be opened throws.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open");
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Defines and places everything on the stage, then assembles the frames. The order of the put
// calls is the stacking order, so moving one changes what covers what and which object gets the
// pointer.
Movie Declare(ScriptLibrary& scripts, const DefineSound& feedMe) {
    Declaration d(scripts);
    d.Raw(SetBackgroundColor{kBackground});
    Fonts f;
    f.serif = d.Font("Times New Roman", false);
    f.serifBold = d.Font("Times New Roman", true);
    f.sans = d.Font("Verdana", false);

    std::vector<PlaceObject2> places;
    std::uint16_t depth = 1;
    // Takes the next free depth, so later objects lie above earlier ones. The reference answered
    // is good until the next put, which may reallocate places; callers use it at once to attach
    // clip actions.
    auto put = [&](std::uint16_t id, double x, double y, std::string name = "", double scale = 1.0) -> PlaceObject2& {
        places.push_back(Place(depth++, id, x, y, std::move(name), scale));
        return places.back();
    };
    auto text = [&](double x, double y, double w, double h, double size, const std::string& s,
                    EditTextLayout::Align align = EditTextLayout::Left, bool bold = false) {
        TextSpec t;
        t.width = w;
        t.height = h;
        t.font = bold ? f.serifBold : f.serif;
        t.size = size;
        t.text = s;
        t.align = align;
        // A carriage return is the line break inside a text field, so text that contains one needs
        // a multiline field; "Value:" stays on one line.
        t.multiline = s.find('\r') != std::string::npos;
        put(d.Text(t), x, y);
    };
    // Derives the instance names from the variable: "Value" gives ValueFocus for the ring and
    // ValueField for the field. The ring is placed first and so lies beneath the field.
    auto field = [&](double x, double y, double w, double h, const std::string& variable, Rgba color) {
        TextSpec t;
        t.width = w;
        t.height = h;
        t.font = f.serif;
        t.size = 16;
        t.color = color;
        t.variable = variable;
        t.input = true;
        t.border = true;
        // A ring around the field, shown while it has the keyboard (keys.as).
        Drawing ring;
        ring.Rectangle(-3, -3, w + 6, h + 6, std::nullopt, Stroke{2.5, RgbHex(0x1F5FD0)});
        put(d.Sprite({Place(1, d.Shape(ring), 0, 0), ShowFrame{}}), x, y, variable + "Focus");
        put(d.Text(t), x, y, variable + "Field");
    };

    // Drop zone behind the Flash Variable field, in the background colour.
    Drawing box;
    // Being the first object placed, it lies under all the others. On the stage it covers x 125 to
    // 355.6 and y 256 to 309, a margin around the 166 x 22 field at (160, 278).
    box.Rectangle(0, 0, 230.6, 53, kBackground);
    put(d.Sprite({Place(1, d.Shape(box), 0, 0), ShowFrame{}}), 125, 256, "DaBox");

    // A panel behind the editor (over DaBox, which only needs to be hit-tested).
    Drawing panel;
    // The position is part of the figure itself, which is why the panel is placed at 0, 0.
    panel.RoundRect(4, 200, 366, 175, 12, RgbHex(0xB8D41C), Stroke{1, RgbHex(0x7E9600)});
    put(d.Shape(panel), 0, 0);

    text(100, 105, 366, 81, 28, "Brimvale\rConfiguration", EditTextLayout::Center, true);

    text(33, 211, 125, 24, 16, "Instance Name:");
    field(160, 211, 300, 24, "InstanceName", kInk);
    put(Arrow(d), 466, 216);

    // Centring counts the blank that ends the caption's first line: the
    // field lies half a blank to the right, so that the words themselves
    // are centred over the check boxes' column (x 39), clear of the panel's
    // left border.
    const double captionSize = 13, halfBlank = captionSize * 0.25 / 2, captionWidth = 70;
    // With these numbers x is 39 + 1.625 - 35 = 5.625, just right of the panel's edge at 4.
    text(39 + halfBlank - captionWidth / 2, 242, captionWidth, 36, captionSize, "Dictionary \rPath",
         EditTextLayout::Center);
    // Defined once and placed twice; the two instances run their own timelines, so ticking one
    // leaves the other alone.
    std::uint16_t checkBox = CheckBox(d);
    // A ring around a box, shown while it has the keyboard (keys.as).
    Drawing boxRing;
    boxRing.Rectangle(-4, -4, 26, 26, std::nullopt, Stroke{2.5, RgbHex(0x1F5FD0)});
    const std::uint16_t boxRingClip = d.Sprite({Place(1, d.Shape(boxRing), 0, 0), ShowFrame{}});
    put(boxRingClip, 30, 280, "FlashVariableDictFocus");
    put(boxRingClip, 30, 312, "ValueDictFocus");
    put(checkBox, 30, 280, "FlashVariableDict");
    text(57, 279, 103, 22, 14, "Flash Variable:");
    field(160, 278, 166, 22, "FlashVariable", kRed);
    put(checkBox, 30, 312, "ValueDict");
    text(57, 311, 103, 22, 14, "Value:");
    field(160, 310, 166, 22, "Value", kRed);

    // Placed after the labels to lie above them, and sized to stop short of the input fields: the
    // first ends at x 155 and the second at 157, while the fields start at 160. A wider one would
    // take clicks meant for its neighbour.
    put(HelpButton(d, 122, 24, "instance"), 33, 211);
    put(HelpButton(d, 98, 22, "variable"), 59, 278);
    put(HelpButton(d, 48, 22, "value"), 59, 310);
    put(HelpButton(d, 62, 26, "dictionary"), 8, 246);

    // Puts face, caption and button at three successive depths; the button has to come last to
    // receive the pointer. section picks the scripts, so "add" attaches "add release" and "add
    // rollOver".
    auto putButton = [&](double x, double y, double w, double h, const std::string& caption, double size,
                         const std::string& section) {
        PushButtonParts b =
            PushButton(d, f, w, h, caption, size,
                       {d.On(OnRelease, "buttons", section + " release"),
                        d.On(OnRollOver, "buttons", section + " rollOver"), d.On(OnRollOut, "buttons", "any rollOut")});
        put(b.face, x, y);
        put(b.caption, x + b.captionX, y + b.captionY);
        put(b.button, x, y);
    };
    putButton(158, 342, 62, 21, "Add", 14, "add");
    putButton(254, 342, 62, 21, "Overwrite", 13, "overwrite");
    putButton(151, 440, 113, 38, "Configure", 18, "configure");
    putButton(307, 440, 113, 38, "Cancel", 18, "cancel");

    // At this scale the 273 wide list takes about 152 pixels and ends near x 535 on the 550 wide
    // stage; its rows end at y 426, just above the trash can at 430.
    put(ListBox(d, f), 383, 259, "DaListBox", kListScale);

    std::uint16_t sound = d.Sound(feedMe);
    std::uint16_t dragRow = DragRow(d, f);
    // Neither character is placed on a timeline, so the export names are the scripts' way to reach
    // them. The names must match those used in the .as files.
    d.Raw(ExportAssets{{{sound, "FEEDME"}, {dragRow, "DragRow"}}});

    put(TrashCan(d), 492, 430, "TrashMan").clipActions = {d.OnClip(EvEnterFrame, "trash", "enterFrame")};
    const MascotParts mascot = Mascot(d, f);
    // Half size turns the balloon's span of 82 to 674 into x 191 to 487 on the stage. The second
    // balloon is placed at the same point and scale, so it appears exactly where the mascot's own
    // would.
    put(mascot.mascot, 150, 100, "MistaMouse", kMascotScale).clipActions = {
        d.OnClip(EvLoad, "mascot", "load"), d.OnClip(EvEnterFrame, "mascot", "enterFrame")};
    put(mascot.messageBalloon, 150, 100, "MessageBalloon", kMascotScale).clipActions = {
        d.OnClip(EvLoad, "mascot", "balloon load")};
    // The Tab key belongs to a button without looks or hit area: a keyPress
    // action for it keeps the player from moving the focus on its own.
    std::uint16_t tabButton =
        d.Button({}, {ButtonCondAction{0, kButtonKeyTab, d.Script("keys", "tab keyPress")},
                      ButtonCondAction{0, kButtonKeyEscape, d.Script("keys", "escape keyPress")}});
    // Wrapped in a sprite because clip actions and an instance name belong to a clip; it shows
    // nothing, so its position does not matter.
    put(d.Sprite({Place(1, tabButton, 0, 0), DoAction{d.Script("keys", "frame1")}, ShowFrame{}}), 0, 0, "TabKeeper")
        .clipActions = {d.OnClip(EvEnterFrame, "keys", "focus enterFrame"),
                        d.OnClip(EvKeyDown, "keys", "space keyDown")};

    Movie m;
    m.version = 5;
    m.frameSize = {0, Px(550), 0, Px(500)};
    m.frameRate = 12;
    // Leaves d without its definitions, so all parts must have been defined by now. The placements
    // follow them because a player has to know a character before placing it.
    m.tags = std::move(d.tags());
    for (PlaceObject2& p : places) m.tags.push_back(std::move(p));
    // Frame 1 holds all the placements and the first root script. Frame 2 carries just the label,
    // and the display list stays as it was; frame 3 adds the second script.
    m.tags.push_back(DoAction{scripts.Compile("root", "frame1")});
    m.tags.push_back(ShowFrame{});
    m.tags.push_back(FrameLabel{"ExternalEntryFrame"});
    m.tags.push_back(ShowFrame{});
    m.tags.push_back(DoAction{scripts.Compile("root", "frame3")});
    m.tags.push_back(ShowFrame{});
    return m;
}

}  // namespace

// Returns 1 with a message on stderr when a step throws; bad arguments end the program earlier,
// inside CLI11_PARSE, with that library's exit code.
int main(int argc, char** argv) {
    CLI::App app{"Builds the configuration movie (uncompressed SWF 5) from its scripts and sound."};
    std::string scriptsDir, soundFile, output;
    app.add_option("--scripts", scriptsDir, "folder of the movie's .as scripts")
        ->required()
        ->check(CLI::ExistingDirectory);
    app.add_option("--sound", soundFile, "MP3 file of the trash can's sound")->required()->check(CLI::ExistingFile);
    app.add_option("-o,--output", output, "movie file to write")->required();
    CLI11_PARSE(app, argc, argv);
    try {
        ScriptLibrary scripts(scriptsDir, 5);
        DefineSound feedMe;
        try {
            // A WriteError is thrown again with the sound file's path in front. The error ReadFile
            // throws already names the path and passes this handler by.
            feedMe = Mp3Sound(0, ReadFile(soundFile));
        } catch (const WriteError& e) {
            throw std::runtime_error(soundFile + ": " + e.what());
        }
        Movie movie = Declare(scripts, feedMe);
        // Asked after Declare, once the sections the movie uses have been compiled. A leftover
        // section is reported but does not stop the build.
        for (const std::string& unused : scripts.Unused())
            std::fprintf(stderr, "build_config_movie: warning: script section %s is not used\n", unused.c_str());
        std::string error;
        // A failed write is turned into an exception so that it takes the same way out as the
        // other errors.
        if (!WriteMovieFile(movie, output, &error)) throw std::runtime_error(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "build_config_movie: %s\n", e.what());
        return 1;
    }
    return 0;
}
