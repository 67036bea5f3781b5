#include "appkit/Path.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace appkit {

bool PathElement::operator==(const PathElement& o) const {
    if (kind != o.kind) return false;
    int n = kind == Kind::Curve ? 3 : (kind == Kind::Close ? 0 : 1);
    for (int i = 0; i < n; ++i)
        if (!(p[i] == o.p[i])) return false;
    return true;
}

void Path::moveTo(Point p) {
    elements_.push_back({PathElement::Kind::Move, {p, {}, {}}});
    current_ = start_ = p;
}

void Path::lineTo(Point p) {
    elements_.push_back({PathElement::Kind::Line, {p, {}, {}}});
    current_ = p;
}

void Path::curveTo(Point c1, Point c2, Point end) {
    elements_.push_back({PathElement::Kind::Curve, {c1, c2, end}});
    current_ = end;
}

void Path::quadTo(Point c, Point end) {
    Point p0 = current_;
    Point c1{p0.x + 2.0 / 3.0 * (c.x - p0.x), p0.y + 2.0 / 3.0 * (c.y - p0.y)};
    Point c2{end.x + 2.0 / 3.0 * (c.x - end.x), end.y + 2.0 / 3.0 * (c.y - end.y)};
    curveTo(c1, c2, end);
}

void Path::addArc(Point center, double radius, double a0, double a1, bool clockwise) {
    constexpr double kTwoPi = 2 * M_PI;
    double sweep = a1 - a0;
    if (clockwise) {
        while (sweep > 0) sweep -= kTwoPi;
        if (sweep < -kTwoPi) sweep = -kTwoPi;
    } else {
        while (sweep < 0) sweep += kTwoPi;
        if (sweep > kTwoPi) sweep = kTwoPi;
    }
    Point start{center.x + radius * std::cos(a0), center.y + radius * std::sin(a0)};
    if (elements_.empty()) moveTo(start);
    else lineTo(start);
    int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (M_PI / 2) - 1e-9)));
    double step = sweep / pieces;
    double handle = 4.0 / 3.0 * std::tan(step / 4);
    double angle = a0;
    for (int i = 0; i < pieces; ++i) {
        double nextAngle = angle + step;
        Point p0{center.x + radius * std::cos(angle), center.y + radius * std::sin(angle)};
        Point p3{center.x + radius * std::cos(nextAngle), center.y + radius * std::sin(nextAngle)};
        Point c1{p0.x - handle * radius * std::sin(angle), p0.y + handle * radius * std::cos(angle)};
        Point c2{p3.x + handle * radius * std::sin(nextAngle), p3.y - handle * radius * std::cos(nextAngle)};
        curveTo(c1, c2, p3);
        angle = nextAngle;
    }
}

void Path::addArcToPoint(Point corner, Point towards, double radius) {
    Point p0 = current_;
    double ux = p0.x - corner.x, uy = p0.y - corner.y;
    double vx = towards.x - corner.x, vy = towards.y - corner.y;
    double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
    if (lu == 0 || lv == 0 || radius <= 0) {
        lineTo(corner);
        return;
    }
    ux /= lu; uy /= lu; vx /= lv; vy /= lv;
    double cosTheta = std::clamp(ux * vx + uy * vy, -1.0, 1.0);
    double theta = std::acos(cosTheta);
    if (theta < 1e-9 || std::abs(theta - M_PI) < 1e-9) {
        lineTo(corner);
        return;
    }
    double d = radius / std::tan(theta / 2);
    Point t1{corner.x + ux * d, corner.y + uy * d};
    Point t2{corner.x + vx * d, corner.y + vy * d};
    double bx = ux + vx, by = uy + vy, lb = std::hypot(bx, by);
    double h = radius / std::sin(theta / 2);
    Point center{corner.x + bx / lb * h, corner.y + by / lb * h};
    double a0 = std::atan2(t1.y - center.y, t1.x - center.x);
    double a1 = std::atan2(t2.y - center.y, t2.x - center.x);
    // The turn direction: from u (pointing back) to v.
    double cross = (-ux) * vy - (-uy) * vx;
    lineTo(t1);
    addArc(center, radius, a0, a1, cross < 0);
}

void Path::addRoundedRect(Rect r, double radius) {
    radius = std::max(0.0, std::min({radius, r.width / 2, r.height / 2}));
    moveTo({r.minX() + radius, r.minY()});
    lineTo({r.maxX() - radius, r.minY()});
    addArcToPoint({r.maxX(), r.minY()}, {r.maxX(), r.maxY()}, radius);
    addArcToPoint({r.maxX(), r.maxY()}, {r.minX(), r.maxY()}, radius);
    addArcToPoint({r.minX(), r.maxY()}, {r.minX(), r.minY()}, radius);
    addArcToPoint({r.minX(), r.minY()}, {r.maxX(), r.minY()}, radius);
    close();
}

void Path::close() {
    elements_.push_back({PathElement::Kind::Close, {}});
    current_ = start_;
}

Rect Path::boundingBox() const {
    double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    bool any = false;
    for (const auto& e : elements_) {
        int n = e.kind == PathElement::Kind::Curve ? 3 : (e.kind == PathElement::Kind::Close ? 0 : 1);
        for (int i = 0; i < n; ++i) {
            any = true;
            x0 = std::min(x0, e.p[i].x); x1 = std::max(x1, e.p[i].x);
            y0 = std::min(y0, e.p[i].y); y1 = std::max(y1, e.p[i].y);
        }
    }
    if (!any) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

bool Path::sameShapeAs(const Path& other) const {
    if (elements_.size() != other.elements_.size()) return false;
    for (std::size_t i = 0; i < elements_.size(); ++i)
        if (elements_[i].kind != other.elements_[i].kind) return false;
    return true;
}

Path Path::interpolate(const Path& from, const Path& to, double t) {
    if (!from.sameShapeAs(to)) return to;
    Path out = to;
    for (std::size_t i = 0; i < out.elements_.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            const Point& a = from.elements_[i].p[k];
            const Point& b = to.elements_[i].p[k];
            out.elements_[i].p[k] = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        }
    return out;
}

}  // namespace appkit
