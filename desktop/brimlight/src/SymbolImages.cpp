#include "SymbolImages.hpp"

#include <cairo.h>

#include <cmath>
#include <functional>
#include <map>

#include "appkit/Image.hpp"

namespace brimlight {

namespace {
using Glyph = std::function<void(cairo_t*)>;  // drawn in a 1x1 box, y downward

const std::map<std::string, Glyph>& glyphs() {
    static const std::map<std::string, Glyph> table = {
        {"checkmark", [](cairo_t* c) { cairo_move_to(c, 0.15, 0.55); cairo_line_to(c, 0.4, 0.8); cairo_line_to(c, 0.85, 0.2); cairo_stroke(c); }},
        {"xmark", [](cairo_t* c) { cairo_move_to(c, 0.2, 0.2); cairo_line_to(c, 0.8, 0.8); cairo_move_to(c, 0.8, 0.2); cairo_line_to(c, 0.2, 0.8); cairo_stroke(c); }},
        {"plus", [](cairo_t* c) { cairo_move_to(c, 0.5, 0.15); cairo_line_to(c, 0.5, 0.85); cairo_move_to(c, 0.15, 0.5); cairo_line_to(c, 0.85, 0.5); cairo_stroke(c); }},
        {"minus", [](cairo_t* c) { cairo_move_to(c, 0.15, 0.5); cairo_line_to(c, 0.85, 0.5); cairo_stroke(c); }},
        {"circle", [](cairo_t* c) { cairo_arc(c, 0.5, 0.5, 0.38, 0, 2 * M_PI); cairo_stroke(c); }},
        {"circle.fill", [](cairo_t* c) { cairo_arc(c, 0.5, 0.5, 0.42, 0, 2 * M_PI); cairo_fill(c); }},
        {"ellipsis", [](cairo_t* c) { for (double x : {0.2, 0.5, 0.8}) { cairo_arc(c, x, 0.5, 0.08, 0, 2 * M_PI); cairo_fill(c); } }},
        {"mic.fill", [](cairo_t* c) {
             cairo_rectangle(c, 0.36, 0.1, 0.28, 0.5); cairo_fill(c);
             cairo_arc(c, 0.5, 0.45, 0.26, 0, M_PI); cairo_stroke(c);
             cairo_move_to(c, 0.5, 0.71); cairo_line_to(c, 0.5, 0.9); cairo_stroke(c); }},
        {"gearshape", [](cairo_t* c) {
             for (int i = 0; i < 8; ++i) { double a = i * M_PI / 4; cairo_move_to(c, 0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a)); cairo_line_to(c, 0.5 + 0.45 * std::cos(a), 0.5 + 0.45 * std::sin(a)); }
             cairo_stroke(c); cairo_arc(c, 0.5, 0.5, 0.28, 0, 2 * M_PI); cairo_stroke(c); }},
        {"doc.on.doc", [](cairo_t* c) { cairo_rectangle(c, 0.15, 0.25, 0.45, 0.6); cairo_stroke(c); cairo_rectangle(c, 0.38, 0.1, 0.45, 0.6); cairo_stroke(c); }},
        {"chevron.down", [](cairo_t* c) { cairo_move_to(c, 0.2, 0.35); cairo_line_to(c, 0.5, 0.65); cairo_line_to(c, 0.8, 0.35); cairo_stroke(c); }},
        {"globe", [](cairo_t* c) { cairo_arc(c, 0.5, 0.5, 0.4, 0, 2 * M_PI); cairo_stroke(c); cairo_move_to(c, 0.1, 0.5); cairo_line_to(c, 0.9, 0.5); cairo_stroke(c); cairo_save(c); cairo_translate(c, 0.5, 0.5); cairo_scale(c, 0.45, 1); cairo_arc(c, 0, 0, 0.4, 0, 2 * M_PI); cairo_restore(c); cairo_stroke(c); }},
    };
    return table;
}
}  // namespace

std::shared_ptr<appkit::Image> symbolImage(const std::string& name, double pointSize, bool heavy, appkit::Color tint) {
    if (name.empty()) return nullptr;
    auto it = glyphs().find(name);
    if (it == glyphs().end()) return nullptr;
    int side = static_cast<int>(std::ceil(pointSize * 2));  // drawn at twice the size for crisp scaling
    auto image = appkit::Image::blank(side, side);
    cairo_t* c = cairo_create(image->surface());
    cairo_scale(c, side, side);
    cairo_set_line_width(c, heavy ? 0.13 : 0.1);
    cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
    cairo_set_source_rgba(c, 0, 0, 0, 1);
    it->second(c);
    // Only the glyph's own pixels take the tint.
    cairo_set_operator(c, CAIRO_OPERATOR_ATOP);
    cairo_set_source_rgba(c, tint.r, tint.g, tint.b, tint.a);
    cairo_paint(c);
    cairo_destroy(c);
    cairo_surface_flush(image->surface());
    return image;
}

}  // namespace brimlight
