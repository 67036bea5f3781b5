#pragma once
// Weight precision of the flow language-model step on the GPU placement; other placements ignore it.
namespace vocalith {

enum class PocketTtsPrecision { fp16, int8 };

}  // namespace vocalith
