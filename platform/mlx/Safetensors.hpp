#pragma once
// Safetensors files: an 8-byte little-endian header length, a JSON header naming each tensor's
// dtype, shape and byte range, then the raw little-endian data.
#include <map>
#include <string>

#include "mlx/Array.hpp"

namespace platform::mlx {

using ArrayMap = std::map<std::string, Array>;

// Every tensor of the file. Throws Error for an unreadable file or a header that does not describe
// the data (unknown dtype, byte range outside the file or not matching the shape).
ArrayMap loadSafetensors(const std::string& path);
// Writes the arrays (metadata-free header), replacing the file.
void saveSafetensors(const std::string& path, const ArrayMap& arrays);

}  // namespace platform::mlx
