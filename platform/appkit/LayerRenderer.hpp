#pragma once
// Paints a layer tree with cairo at its presentation values.
#include <cstdint>

typedef struct _cairo cairo_t;

namespace appkit {
class Layer;
// The context's origin is the top-left of a view `viewHeight` tall; layers are y-up inside it.
void renderLayerTree(cairo_t* cr, const Layer& root, double viewHeight);
// A digest of everything renderLayerTree would draw now (presentation values included): equal
// digests draw equal pixels, so a panel repaints only when its digest moves.
std::uint64_t layerTreeDigest(const Layer& root);
}  // namespace appkit
