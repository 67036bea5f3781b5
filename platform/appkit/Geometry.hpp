#pragma once
// Points, sizes, rectangles and colours as the panels use them: points, origin bottom-left, y upward.
#include <cmath>

namespace appkit {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double maxX() const { return x + width; }
    double midX() const { return x + width / 2; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midY() const { return y + height / 2; }
    // Min edges inclusive, max edges exclusive, like the platform's rectangle test.
    bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    Rect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
    Rect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    bool operator==(const Rect&) const = default;
};

// Halves away from zero.
inline double roundHalfAway(double v) { return std::round(v); }

struct Color {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 0;
    bool operator==(const Color&) const = default;
    static Color rgb255(double red, double green, double blue, double alpha) { return {red / 255, green / 255, blue / 255, alpha}; }
    static Color white(double a) { return {1, 1, 1, a}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color clear() { return {0, 0, 0, 0}; }
};

}  // namespace appkit
