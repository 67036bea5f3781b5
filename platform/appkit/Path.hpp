#pragma once
// A mutable vector path of our own: moves, lines, cubic curves and closes. Quadratic curves and arcs
// are stored as cubics, so two paths built by the same steps can be interpolated point by point.
#include <vector>

#include "appkit/Geometry.hpp"

namespace appkit {

struct PathElement {
    enum class Kind { Move, Line, Curve, Close };
    Kind kind = Kind::Move;
    Point p[3];  // Move/Line: p[0]; Curve: control 1, control 2, end
    bool operator==(const PathElement& o) const;
};

class Path {
public:
    void moveTo(Point p);
    void lineTo(Point p);
    void curveTo(Point c1, Point c2, Point end);
    void quadTo(Point control, Point end);
    // Angles in radians; `clockwise` in a y-up space means decreasing angle.
    void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
    // A corner rounded with `radius`, tangent to the lines current->corner and corner->towards.
    void addArcToPoint(Point corner, Point towards, double radius);
    void addRoundedRect(Rect r, double radius);
    void close();

    const std::vector<PathElement>& elements() const { return elements_; }
    bool empty() const { return elements_.empty(); }
    Point currentPoint() const { return current_; }
    Rect boundingBox() const;  // of all points, control points included
    bool sameShapeAs(const Path& other) const;
    bool operator==(const Path& o) const { return elements_ == o.elements_; }

    // Point-wise blend of two paths built alike; `to` itself when their steps differ.
    static Path interpolate(const Path& from, const Path& to, double t);

private:
    std::vector<PathElement> elements_;
    Point current_;
    Point start_;
};

}  // namespace appkit
