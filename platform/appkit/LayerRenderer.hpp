#pragma once
// Paints a layer tree with cairo at its presentation values.
typedef struct _cairo cairo_t;

namespace appkit {
class Layer;
// The context's origin is the top-left of a view `viewHeight` tall; layers are y-up inside it.
void renderLayerTree(cairo_t* cr, const Layer& root, double viewHeight);
}  // namespace appkit
