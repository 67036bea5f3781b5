#pragma once
// A bitmap image (premultiplied ARGB, 32 bits a pixel) that layers show as contents.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

typedef struct _cairo_surface cairo_surface_t;

namespace appkit {

class Image {
public:
    // nullopt when the bytes are no image file the reader understands (PNG).
    static std::shared_ptr<Image> fromFileData(std::span<const std::uint8_t> bytes);
    static std::shared_ptr<Image> blank(int width, int height);
    explicit Image(cairo_surface_t* surface);  // takes the reference
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    int width() const;
    int height() const;
    cairo_surface_t* surface() const { return surface_; }

private:
    cairo_surface_t* surface_;
};

}  // namespace appkit
