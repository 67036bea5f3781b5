#include "PopoverView.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "SymbolImages.hpp"
#include "appkit/Image.hpp"
#include "tavro/Utf8.hpp"

namespace brimlight {

using appkit::Color;
using appkit::Rect;
using appkit::Size;

namespace {
cairo_t* measureContext() {
    static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    static cairo_t* cr = cairo_create(surface);
    return cr;
}

void useFont(cairo_t* cr, Font f) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           f.medium ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, f.size);
}

const Color kTipBG{0.06, 0.06, 0.06, 0.97};
const Color kTipBorder = Color::white(0.12);
const Color kMenuBG = Color::rgb255(24, 24, 26, 0.98);
const Color kMenuBorder = Color::white(0.11);
const Color kRowHover = Color::white(0.09);
const Color kLabel = Color::white(0.92);
const Color kSubLabel = Color::white(0.45);
const Color kIcon = Color::white(0.62);
const Color kIconHover = Color::white(0.9);
const Color kActionLabel = Color::white(0.6);
const Color kDivider = Color::white(0.09);
const Color kPlus = Color::white(0.5);

void setColor(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void roundedRect(cairo_t* cr, Rect r, double radius) {
    radius = std::min({radius, r.width / 2, r.height / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.maxX() - radius, r.minY() + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.minX() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.minX() + radius, r.minY() + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Cairo takes only valid UTF-8: anything else puts the context into an error state for good.
std::string drawable(std::string_view text) {
    return tavro::utf8::isValid(text) ? std::string(text) : tavro::utf8::repaired(text);
}

// Text with its top-left at (x, y); cut with an ellipsis beyond maxWidth.
void drawText(cairo_t* cr, std::string_view raw, Font font, Color color, double x, double y, double maxWidth = -1) {
    std::string text = drawable(raw);
    useFont(cr, font);
    if (maxWidth >= 0 && textWidth(text, font) > maxWidth) {
        // The longest prefix of whole characters that fits with the ellipsis, by halving.
        const std::string ellipsis = "\u2026";
        std::vector<std::size_t> ends{0};
        for (std::size_t i = 0; i < text.size();) {
            tavro::utf8::decodeAt(text, i);
            ends.push_back(i);
        }
        std::size_t lo = 0, hi = ends.size() - 1;
        while (lo < hi) {
            std::size_t mid = (lo + hi + 1) / 2;
            if (textWidth(text.substr(0, ends[mid]) + ellipsis, font) <= maxWidth) lo = mid;
            else hi = mid - 1;
        }
        text = text.substr(0, ends[lo]) + ellipsis;
    }
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    setColor(cr, color);
    cairo_move_to(cr, x, y + fe.ascent);
    cairo_show_text(cr, text.c_str());
}

void drawSymbol(cairo_t* cr, const std::string& name, Color tint, Rect r) {
    auto img = symbolImage(name, 12, false, tint);
    if (!img) return;
    cairo_save(cr);
    cairo_translate(cr, r.x, r.y);
    cairo_scale(cr, r.width / img->width(), r.height / img->height());
    cairo_set_source_surface(cr, img->surface(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

double capWidth(const std::string& text) { return std::max(P::capMinW, textWidth(text, P::capFont) + 2 * P::capPadX); }
}  // namespace

double textWidth(const std::string& text, Font font) {
    cairo_t* cr = measureContext();
    useFont(cr, font);
    cairo_text_extents_t te;
    cairo_text_extents(cr, drawable(text).c_str(), &te);
    return te.x_advance;
}

double lineHeight(Font font) {
    cairo_t* cr = measureContext();
    useFont(cr, font);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    return std::ceil(fe.ascent + fe.descent);
}

double capHeight(Font font) {
    cairo_t* cr = measureContext();
    useFont(cr, font);
    cairo_text_extents_t te;
    cairo_text_extents(cr, "H", &te);
    return -te.y_bearing;
}

Size PopoverView::tooltipSize(const std::vector<TipSegment>& segs) {
    double x = 0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (i > 0) x += P::tipGap;
        if (segs[i].isKey && i > 0 && segs[i - 1].isKey) x += textWidth("+", P::plusFont) + 2 * P::capGap;
        x += segs[i].isKey ? capWidth(segs[i].text) : textWidth(segs[i].text, P::tipFont);
    }
    return {std::ceil(x + 2 * P::tipPadX), std::ceil(std::max(P::capH, 2 * capHeight(P::tipFont)) + 2 * P::tipPadY)};
}

double PopoverView::rowHeight(const MenuRow& row) {
    double s = row.sub.empty() ? 0 : lineHeight(P::subFont) + 2;
    return std::max(P::iconSize, lineHeight(P::labelFont) + s) + 2 * P::rowPadY;
}

Size PopoverView::menuSize(const std::vector<MenuRow>& rows) {
    double width = P::menuMinW, height = 2 * P::menuPad;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) height += P::rowSpacing;
        if (rows[i].isSeparator) {
            height += P::dividerH;
            continue;
        }
        height += rowHeight(rows[i]);
        double label = textWidth(rows[i].label, rows[i].isAction ? P::actionFont : P::labelFont);
        double sub = rows[i].sub.empty() ? 0 : textWidth(rows[i].sub, P::subFont);
        double w = P::iconSize + 2 * P::menuPad + 2 * P::rowPadX + P::rowGap + std::max(label, sub);
        if (rows[i].checked) w += P::rowGap + P::checkSize;
        width = std::max(width, w);
    }
    return {std::ceil(std::min(P::menuMaxW, width)), std::ceil(height)};
}

std::vector<std::pair<std::size_t, Rect>> PopoverView::rowRects() const {
    std::vector<std::pair<std::size_t, Rect>> out;
    const auto* rows = std::get_if<std::vector<MenuRow>>(&content_);
    if (!rows) return out;
    double y = P::menuPad;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        if (i > 0) y += P::rowSpacing;
        if ((*rows)[i].isSeparator) {
            y += P::dividerH;
            continue;
        }
        double h = rowHeight((*rows)[i]);
        out.emplace_back(i, Rect{P::menuPad, y, size_.width - 2 * P::menuPad, h});
        y += h;
    }
    return out;
}

bool PopoverView::hitTest(appkit::Point p) {
    if (std::holds_alternative<None>(content_)) return false;
    return p.x >= 0 && p.y >= 0 && p.x < size_.width && p.y < size_.height;
}

namespace {
// The rounded background with its one-pixel border.
void drawBackground(cairo_t* cr, Rect bounds, double radius, Color fill, Color border) {
    roundedRect(cr, bounds.insetBy(0.5, 0.5), radius);
    setColor(cr, fill);
    cairo_fill_preserve(cr);
    setColor(cr, border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// A key cap from left, centred on the line at height midline, with its label in the middle; its width.
double drawKeyCap(cairo_t* cr, const std::string& text, double left, double midline) {
    double width = capWidth(text);
    Rect cap{left, midline - P::capH / 2, width, P::capH};
    roundedRect(cr, cap, P::capRadius);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, cap.minY(), 0, cap.maxY());
    cairo_pattern_add_color_stop_rgba(gradient, 0, 61 / 255.0, 61 / 255.0, 63 / 255.0, 1);
    cairo_pattern_add_color_stop_rgba(gradient, 1, 42 / 255.0, 42 / 255.0, 44 / 255.0, 1);
    cairo_set_source(cr, gradient);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(gradient);
    setColor(cr, Color::white(0.1));
    cairo_stroke(cr);
    double tw = textWidth(text, P::capFont), th = lineHeight(P::capFont);
    drawText(cr, text, P::capFont, kLabel, cap.midX() - tw / 2, cap.midY() - th / 2);
    return width;
}

// Text runs and key caps in one line, a "+" between two caps.
void drawTooltip(cairo_t* cr, const std::vector<TipSegment>& segs, Size size) {
    drawBackground(cr, {0, 0, size.width, size.height}, P::tipRadius, kTipBG, kTipBorder);
    double x = P::tipPadX, m = size.height / 2;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const auto& s = segs[i];
        if (i > 0) x += P::tipGap;
        if (s.isKey && i > 0 && segs[i - 1].isKey) {
            double plusTop = m - capHeight(P::plusFont) / 2 - 1 - (lineHeight(P::plusFont) - capHeight(P::plusFont)) / 2;
            drawText(cr, "+", P::plusFont, kPlus, x + P::capGap, plusTop);
            x += P::capGap + textWidth("+", P::plusFont) + P::capGap;
        }
        if (s.isKey) {
            x += drawKeyCap(cr, s.text, x, m);
        } else {
            drawText(cr, s.text, P::tipFont, kLabel, x, m - lineHeight(P::tipFont) / 2);
            x += textWidth(s.text, P::tipFont);
        }
    }
}

// One menu row in rect: the hover highlight, the icon, the label and its second line, the checkmark.
void drawMenuRow(cairo_t* cr, const MenuRow& row, Rect rect, bool hovered) {
    if (hovered) {
        roundedRect(cr, rect, P::rowRadius);
        setColor(cr, kRowHover);
        cairo_fill(cr);
    }
    drawSymbol(cr, row.symbol, hovered ? kIconHover : kIcon,
               {rect.minX() + P::rowPadX, rect.midY() - P::iconSize / 2, P::iconSize, P::iconSize});
    double tx = rect.minX() + P::rowPadX + P::iconSize + P::rowGap;
    double checkRoom = row.checked ? P::checkSize + P::rowGap : 0;
    double tw = std::max(0.0, rect.maxX() - P::rowPadX - checkRoom - tx);
    Font lf = row.isAction ? P::actionFont : P::labelFont;
    Color lc = row.isAction ? kActionLabel : kLabel;
    double labelHeight = lineHeight(lf);
    if (!row.sub.empty()) {
        double halfBlock = (labelHeight + 2 + lineHeight(P::subFont)) / 2;
        drawText(cr, row.label, lf, lc, tx, rect.midY() - halfBlock, tw);
        drawText(cr, row.sub, P::subFont, kSubLabel, tx, rect.midY() - halfBlock + labelHeight + 2, tw);
    } else {
        drawText(cr, row.label, lf, lc, tx, rect.midY() - labelHeight / 2, tw);
    }
    if (row.checked)
        drawSymbol(cr, "checkmark", kLabel,
                   {rect.maxX() - P::rowPadX - P::checkSize, rect.midY() - P::checkSize / 2, P::checkSize, P::checkSize});
}

// The rows in their rectangles (separators between them), the hovered one highlighted when enabled.
void drawMenu(cairo_t* cr, const std::vector<MenuRow>& rows, const std::vector<std::pair<std::size_t, Rect>>& rects,
              std::optional<std::size_t> hoveredRow, Size size) {
    drawBackground(cr, {0, 0, size.width, size.height}, P::menuRadius, kMenuBG, kMenuBorder);
    std::size_t next = 0;
    double y = P::menuPad;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (i > 0) y += P::rowSpacing;
        if (row.isSeparator) {
            cairo_rectangle(cr, P::menuPad + 6, y + (P::dividerH - 1) / 2, size.width - 2 * (P::menuPad + 6), 1);
            setColor(cr, kDivider);
            cairo_fill(cr);
            y += P::dividerH;
            continue;
        }
        Rect r = rects[next++].second;
        y += r.height;
        drawMenuRow(cr, row, r, hoveredRow == i && row.enabled);
    }
}
}  // namespace

void PopoverView::draw(cairo_t* cr, Size size) {
    size_ = size;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (const auto* segs = std::get_if<std::vector<TipSegment>>(&content_))
        drawTooltip(cr, *segs, size);
    else if (const auto* rows = std::get_if<std::vector<MenuRow>>(&content_))
        drawMenu(cr, *rows, rowRects(), hoveredRow_, size);
    cairo_restore(cr);
}

}  // namespace brimlight
