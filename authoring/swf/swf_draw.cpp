/*
 * Turns simple figures given in pixels into one list of SWF shape records in twips. Each figure
 * method first calls Begin, which registers the styles and moves the pen, then LineTo and CurveTo
 * append edges relative to that pen. The pen (x_, y_) holds the last rounded position, so an edge
 * means nothing without the Begin before it. Define can be called at any point, since it copies
 * the shape gathered so far and leaves the drawing as it was.
 */
#include "authoring/swf/swf_draw.h"

#include <algorithm>
#include <cmath>

#include "authoring/swf/swf_writer.h"

namespace tolv::swf {

void Drawing::Begin(Point start, std::optional<Rgba> fill, std::optional<Stroke> stroke) {
    StyleChange s;
    x_ = Px(start.first);
    y_ = Px(start.second);
    s.moveTo = std::make_pair(x_, y_);
    if (fill) {
        shape_.fills.push_back(FillStyle{*fill});
        // The size after the push is the 1-based index of the new style: the first fill gets 1.
        s.fill0 = static_cast<std::uint16_t>(shape_.fills.size());
    } else {
        // Zero is written out rather than left unset, because an unset style would let the
        // previous figure's fill carry on into this one.
        s.fill0 = 0;
    }
    s.fill1 = 0;
    if (stroke) {
        // The width is held in 16 bits of twips, so it fits up to 3276.75 pixels; 1 pixel becomes
        // 20.
        shape_.lines.push_back(LineStyle{static_cast<std::uint16_t>(Px(stroke->width)), stroke->color});
        s.line = static_cast<std::uint16_t>(shape_.lines.size());
    } else {
        s.line = 0;
    }
    shape_.records.push_back(s);
}

void Drawing::LineTo(Point p) {
    std::int32_t x = Px(p.first), y = Px(p.second);
    // Deltas are taken between rounded positions, so rounding errors do not add up: x = 0, 0.33,
    // 0.66, 0.99 gives 0, 7, 13, 20 and steps 7, 6, 7. A step that rounds to nothing adds no
    // record, so a polygon whose last point repeats its first gets no extra edge.
    if (x != x_ || y != y_) shape_.records.push_back(StraightEdge{x - x_, y - y_});
    x_ = x;
    y_ = y;
}

void Drawing::CurveTo(Point control, Point anchor) {
    std::int32_t cx = Px(control.first), cy = Px(control.second);
    std::int32_t ax = Px(anchor.first), ay = Px(anchor.second);
    // The anchor delta counts from the control point, not from the pen.
    shape_.records.push_back(CurvedEdge{cx - x_, cy - y_, ax - cx, ay - cy});
    x_ = ax;
    y_ = ay;
}

Drawing& Drawing::Rectangle(double x, double y, double w, double h, std::optional<Rgba> fill,
                            std::optional<Stroke> stroke) {
    return Polygon({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, fill, stroke);
}

Drawing& Drawing::RoundRect(double x, double y, double w, double h, double r, std::optional<Rgba> fill,
                            std::optional<Stroke> stroke) {
    // The radius is held to half the shorter side, or opposite corners would overlap: 100 x 20
    // with r = 30 uses 10, which leaves the left and right sides no straight part.
    r = std::min({r, w / 2, h / 2});
    Begin({x + r, y}, fill, stroke);
    LineTo({x + w - r, y});
    CurveTo({x + w, y}, {x + w, y + r});
    LineTo({x + w, y + h - r});
    CurveTo({x + w, y + h}, {x + w - r, y + h});
    LineTo({x + r, y + h});
    CurveTo({x, y + h}, {x, y + h - r});
    LineTo({x, y + r});
    CurveTo({x, y}, {x + r, y});
    return *this;
}

Drawing& Drawing::Ellipse(double cx, double cy, double rx, double ry, std::optional<Rgba> fill,
                          std::optional<Stroke> stroke) {
    // Eight quadratic arcs; the control point lies on the bisector at r / cos(22.5 degrees).
    const double pi = 3.14159265358979323846;
    // About 1.082. The last arc ends at a full turn, back at the start apart from a floating-point
    // error far below a twip.
    const double k = 1.0 / std::cos(pi / 8);
    Begin({cx + rx, cy}, fill, stroke);
    for (int i = 1; i <= 8; ++i) {
        double mid = (i - 0.5) * pi / 4, end = i * pi / 4;
        CurveTo({cx + rx * k * std::cos(mid), cy + ry * k * std::sin(mid)},
                {cx + rx * std::cos(end), cy + ry * std::sin(end)});
    }
    return *this;
}

Drawing& Drawing::Polygon(const std::vector<Point>& points, std::optional<Rgba> fill, std::optional<Stroke> stroke) {
    if (points.empty()) return *this;
    Begin(points.front(), fill, stroke);
    for (std::size_t i = 1; i < points.size(); ++i) LineTo(points[i]);
    LineTo(points.front());
    return *this;
}

Drawing& Drawing::Polyline(const std::vector<Point>& points, Stroke stroke) {
    if (points.empty()) return *this;
    Begin(points.front(), std::nullopt, stroke);
    for (std::size_t i = 1; i < points.size(); ++i) LineTo(points[i]);
    return *this;
}

Drawing& Drawing::Curve(Point a, Point c, Point b, Stroke stroke) {
    Begin(a, std::nullopt, stroke);
    CurveTo(c, b);
    return *this;
}

DefineShape Drawing::Define(std::uint16_t id) const {
    DefineShape d;
    d.id = id;
    d.version = 1;
    for (const FillStyle& f : shape_.fills)
        if (f.color.a != 255) d.version = 3;
    for (const LineStyle& l : shape_.lines)
        if (l.color.a != 255) d.version = 3;
    // DefineShape holds a style count in one byte and has no longer form, so 255 styles need
    // version 2; 254 still fit version 1. Version 3 has the longer form too, so alpha decides
    // first.
    if (d.version == 1 && (shape_.fills.size() >= 0xFF || shape_.lines.size() >= 0xFF)) d.version = 2;
    d.bounds = ShapeBounds(shape_);
    d.shape = shape_;
    return d;
}

}  // namespace tolv::swf
