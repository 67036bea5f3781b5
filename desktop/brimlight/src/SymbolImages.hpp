#pragma once
// Monochrome glyphs for the symbol names the host sends, drawn at a point size and tinted.
#include <memory>
#include <string>

#include "appkit/Geometry.hpp"

namespace appkit {
class Image;
}

namespace brimlight {
// nullptr for an empty or unknown name.
std::shared_ptr<appkit::Image> symbolImage(const std::string& name, double pointSize, bool heavy, appkit::Color tint);
}
