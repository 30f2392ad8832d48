// Builds shapes from simple figures given in pixels. Each figure gets its own
// fill style, appended in drawing order, so later figures paint over earlier
// ones; positions are rounded to twips once, so closed figures stay closed.
// Single-threaded value builder.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "authoring/swf/swf_model.h"

namespace tolv::swf {

struct Stroke {
    double width = 1;  // pixels
    Rgba color;
};

class Drawing {
public:
    using Point = std::pair<double, double>;

    Drawing& Rectangle(double x, double y, double w, double h, std::optional<Rgba> fill,
                       std::optional<Stroke> stroke = std::nullopt);
    Drawing& RoundRect(double x, double y, double w, double h, double radius, std::optional<Rgba> fill,
                       std::optional<Stroke> stroke = std::nullopt);
    Drawing& Ellipse(double cx, double cy, double rx, double ry, std::optional<Rgba> fill,
                     std::optional<Stroke> stroke = std::nullopt);
    // Closed polygon through the points.
    Drawing& Polygon(const std::vector<Point>& points, std::optional<Rgba> fill,
                     std::optional<Stroke> stroke = std::nullopt);
    // Open line through the points.
    Drawing& Polyline(const std::vector<Point>& points, Stroke stroke);
    // Quadratic curve from a to b bent towards control c, stroked only.
    Drawing& Curve(Point a, Point c, Point b, Stroke stroke);

    const Shape& shape() const { return shape_; }
    // DefineShape (version 3 when a colour has alpha) with computed bounds.
    DefineShape Define(std::uint16_t id) const;

private:
    void Begin(Point start, std::optional<Rgba> fill, std::optional<Stroke> stroke);
    void LineTo(Point p);
    void CurveTo(Point control, Point anchor);

    Shape shape_;
    std::int32_t x_ = 0, y_ = 0;  // pen, twips
};

}  // namespace tolv::swf
