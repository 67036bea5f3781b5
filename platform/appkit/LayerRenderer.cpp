#include "appkit/LayerRenderer.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "appkit/Layer.hpp"

namespace appkit {

namespace {

void setColor(cairo_t* cr, const Color& c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha); }

void roundedRect(cairo_t* cr, const Rect& r, double radius) {
    Path p;
    if (radius <= 0) {
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        return;
    }
    p.addRoundedRect(r, radius);
    for (const auto& e : p.elements()) {
        switch (e.kind) {
        case PathElement::Kind::Move: cairo_move_to(cr, e.p[0].x, e.p[0].y); break;
        case PathElement::Kind::Line: cairo_line_to(cr, e.p[0].x, e.p[0].y); break;
        case PathElement::Kind::Curve: cairo_curve_to(cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y); break;
        case PathElement::Kind::Close: cairo_close_path(cr); break;
        }
    }
}

void appendPath(cairo_t* cr, const Path& p) {
    for (const auto& e : p.elements()) {
        switch (e.kind) {
        case PathElement::Kind::Move: cairo_move_to(cr, e.p[0].x, e.p[0].y); break;
        case PathElement::Kind::Line: cairo_line_to(cr, e.p[0].x, e.p[0].y); break;
        case PathElement::Kind::Curve: cairo_curve_to(cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y); break;
        case PathElement::Kind::Close: cairo_close_path(cr); break;
        }
    }
}

// Keeps the first `fraction` of the current path's length (stroke end).
void trimPath(cairo_t* cr, double fraction) {
    cairo_path_t* flat = cairo_copy_path_flat(cr);
    double total = 0, cx = 0, cy = 0, sx = 0, sy = 0;
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
        auto* d = &flat->data[i];
        if (d->header.type == CAIRO_PATH_MOVE_TO) cx = sx = d[1].point.x, cy = sy = d[1].point.y;
        else if (d->header.type == CAIRO_PATH_LINE_TO) total += std::hypot(d[1].point.x - cx, d[1].point.y - cy), cx = d[1].point.x, cy = d[1].point.y;
        else if (d->header.type == CAIRO_PATH_CLOSE_PATH) total += std::hypot(sx - cx, sy - cy), cx = sx, cy = sy;
    }
    double budget = total * std::clamp(fraction, 0.0, 1.0);
    cairo_new_path(cr);
    for (int i = 0; i < flat->num_data && budget > 0; i += flat->data[i].header.length) {
        auto* d = &flat->data[i];
        double tx, ty;
        if (d->header.type == CAIRO_PATH_MOVE_TO) {
            cx = sx = d[1].point.x, cy = sy = d[1].point.y;
            cairo_move_to(cr, cx, cy);
            continue;
        }
        if (d->header.type == CAIRO_PATH_LINE_TO) tx = d[1].point.x, ty = d[1].point.y;
        else if (d->header.type == CAIRO_PATH_CLOSE_PATH) tx = sx, ty = sy;
        else continue;
        double len = std::hypot(tx - cx, ty - cy);
        if (len > budget) {
            double t = budget / len;
            cairo_line_to(cr, cx + (tx - cx) * t, cy + (ty - cy) * t);
            budget = 0;
            break;
        }
        cairo_line_to(cr, tx, ty);
        budget -= len;
        cx = tx, cy = ty;
    }
    cairo_path_destroy(flat);
}

void renderLayer(cairo_t* cr, const Layer& l);

void renderBody(cairo_t* cr, const Layer& layer) {
    const Rect& bounds = layer.bounds;
    if (layer.masksToBounds) {
        roundedRect(cr, bounds, layer.cornerRadius);
        cairo_clip(cr);
    }
    if (layer.backgroundColor.a > 0) {
        roundedRect(cr, bounds, layer.cornerRadius);
        setColor(cr, layer.backgroundColor);
        cairo_fill(cr);
    }
    if (layer.kind == Layer::Kind::Gradient && !layer.colors.empty()) {
        cairo_pattern_t* gradient = cairo_pattern_create_linear(bounds.x + layer.startPoint.x * bounds.width, bounds.y + layer.startPoint.y * bounds.height,
                                                         bounds.x + layer.endPoint.x * bounds.width, bounds.y + layer.endPoint.y * bounds.height);
        for (std::size_t i = 0; i < layer.colors.size(); ++i) {
            double at = i < layer.locations.size() ? layer.locations[i]
                                               : (layer.colors.size() == 1 ? 0 : double(i) / double(layer.colors.size() - 1));
            const Color& color = layer.colors[i];
            cairo_pattern_add_color_stop_rgba(gradient, at, color.r, color.g, color.b, color.a);
        }
        roundedRect(cr, bounds, layer.cornerRadius);
        cairo_set_source(cr, gradient);
        cairo_fill(cr);
        cairo_pattern_destroy(gradient);
    }
    if (layer.contents && layer.contents->width() > 0 && bounds.width > 0 && bounds.height > 0) {
        double iw = layer.contents->width(), ih = layer.contents->height();
        double scale = std::min(bounds.width / iw, bounds.height / ih);
        cairo_save(cr);
        cairo_translate(cr, bounds.x + (bounds.width - iw * scale) / 2, bounds.y + (bounds.height + ih * scale) / 2);
        cairo_scale(cr, scale, -scale);  // images are y-down
        cairo_set_source_surface(cr, layer.contents->surface(), 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    if (layer.kind == Layer::Kind::Shape) {
        Path path = layer.presentationPath();
        if (layer.shadowOpacity > 0 && layer.shadowColor.a > 0) {
            // A soft glow: wider, fainter strokes of the outline.
            cairo_save(cr);
            cairo_translate(cr, layer.shadowOffset.x, layer.shadowOffset.y);
            for (int i = 4; i >= 1; --i) {
                cairo_new_path(cr);
                appendPath(cr, path);
                cairo_set_line_width(cr, layer.lineWidth + layer.shadowRadius * i / 2);
                setColor(cr, layer.shadowColor, layer.shadowOpacity * 0.18);
                cairo_stroke(cr);
            }
            cairo_restore(cr);
        }
        if (layer.fillColor.a > 0) {
            cairo_new_path(cr);
            appendPath(cr, path);
            setColor(cr, layer.fillColor);
            cairo_fill(cr);
        }
        double end = layer.presentationStrokeEnd();
        if (layer.strokeColor.a > 0 && layer.lineWidth > 0 && end > 0) {
            cairo_new_path(cr);
            appendPath(cr, path);
            if (end < 1) trimPath(cr, end);
            cairo_set_line_width(cr, layer.lineWidth);
            cairo_set_line_cap(cr, layer.roundLineCap ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
            setColor(cr, layer.strokeColor);
            cairo_stroke(cr);
        }
    }
    for (const auto& child : layer.sublayers()) renderLayer(cr, *child);
}

void applyGeometry(cairo_t* cr, const Layer& l) {
    cairo_translate(cr, l.position.x + l.presentationTranslationX(), l.position.y);
    cairo_scale(cr, l.presentationScaleX(), 1);
    cairo_translate(cr, -l.anchorPoint.x * l.bounds.width - l.bounds.x, -l.anchorPoint.y * l.bounds.height - l.bounds.y);
}

void renderLayer(cairo_t* cr, const Layer& l) {
    if (l.hidden) return;
    double opacity = l.presentationOpacity();
    if (opacity <= 0) return;
    cairo_save(cr);
    applyGeometry(cr, l);
    if (opacity >= 1 && !l.mask) {
        // Nothing to blend as a whole: draw straight into the target, without an offscreen group.
        renderBody(cr, l);
        cairo_restore(cr);
        return;
    }
    cairo_push_group(cr);
    renderBody(cr, l);
    cairo_pattern_t* body = cairo_pop_group(cr);
    if (l.mask) {
        cairo_push_group(cr);
        cairo_save(cr);
        applyGeometry(cr, *l.mask);
        renderBody(cr, *l.mask);
        cairo_restore(cr);
        cairo_pattern_t* mask = cairo_pop_group(cr);
        cairo_push_group(cr);
        cairo_set_source(cr, body);
        cairo_mask(cr, mask);
        cairo_pattern_destroy(body);
        body = cairo_pop_group(cr);
        cairo_pattern_destroy(mask);
    }
    cairo_set_source(cr, body);
    cairo_paint_with_alpha(cr, std::min(opacity, 1.0));
    cairo_pattern_destroy(body);
    cairo_restore(cr);
}

// FNV-1a over the values that reach the screen.
struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    void operator()(double v) { bytes(&v, sizeof v); }
    void operator()(bool v) { bytes(&v, sizeof v); }
    void operator()(const void* p) { bytes(&p, sizeof p); }
    void operator()(const Point& p) { (*this)(p.x), (*this)(p.y); }
    void operator()(const Rect& r) { (*this)(r.x), (*this)(r.y), (*this)(r.width), (*this)(r.height); }
    void operator()(const Color& c) { (*this)(c.r), (*this)(c.g), (*this)(c.b), (*this)(c.a); }
    void operator()(const Path& path) {
        for (const auto& element : path.elements()) {
            int kind = static_cast<int>(element.kind);
            bytes(&kind, sizeof kind);
            for (const auto& point : element.p) (*this)(point);
        }
    }
};

void digestLayer(Digest& d, const Layer& l) {
    d(l.hidden);
    if (l.hidden) return;
    double opacity = l.presentationOpacity();
    d(opacity);
    if (opacity <= 0) return;
    d(l.bounds), d(l.position), d(l.anchorPoint), d(l.presentationScaleX()), d(l.presentationTranslationX());
    d(l.backgroundColor), d(l.cornerRadius), d(l.masksToBounds);
    d(static_cast<const void*>(l.contents.get()));
    if (l.contents) d(static_cast<double>(l.contents->width())), d(static_cast<double>(l.contents->height()));
    if (l.kind == Layer::Kind::Shape) {
        d(l.presentationPath()), d(l.fillColor), d(l.strokeColor), d(l.lineWidth), d(l.roundLineCap);
        d(l.presentationStrokeEnd()), d(l.shadowColor), d(l.shadowRadius), d(l.shadowOpacity), d(l.shadowOffset);
    }
    if (l.kind == Layer::Kind::Gradient) {
        for (const auto& c : l.colors) d(c);
        for (double at : l.locations) d(at);
        d(l.startPoint), d(l.endPoint);
    }
    d(static_cast<const void*>(l.mask.get()));
    if (l.mask) digestLayer(d, *l.mask);
    for (const auto& child : l.sublayers()) {
        d(static_cast<const void*>(child.get()));
        digestLayer(d, *child);
    }
}

}  // namespace

std::uint64_t layerTreeDigest(const Layer& root) {
    Digest d;
    digestLayer(d, root);
    return d.h;
}

void renderLayerTree(cairo_t* cr, const Layer& root, double viewHeight) {
    cairo_save(cr);
    cairo_translate(cr, 0, viewHeight);
    cairo_scale(cr, 1, -1);
    renderLayer(cr, root);
    cairo_restore(cr);
}

}  // namespace appkit
