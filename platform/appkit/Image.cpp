#include "appkit/Image.hpp"

#include <cairo.h>

#include <cstring>

namespace appkit {

namespace {
struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
};

cairo_status_t readChunk(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    if (r->bytes.size() - r->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes.data() + r->offset, length);
    r->offset += length;
    return CAIRO_STATUS_SUCCESS;
}
}  // namespace

std::shared_ptr<Image> Image::fromFileData(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    Reader reader{bytes};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readChunk, &reader);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_width(s) <= 0 ||
        cairo_image_surface_get_height(s) <= 0) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return std::make_shared<Image>(s);
}

std::shared_ptr<Image> Image::blank(int width, int height) {
    return std::make_shared<Image>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

Image::Image(cairo_surface_t* surface) : surface_(surface) {}
Image::~Image() { cairo_surface_destroy(surface_); }
int Image::width() const { return cairo_image_surface_get_width(surface_); }
int Image::height() const { return cairo_image_surface_get_height(surface_); }

}  // namespace appkit
