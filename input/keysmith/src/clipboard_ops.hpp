#pragma once
// The whole-pasteboard jobs of --snapshot and --restore.
#include <string>

#include "macos_writer.hpp"

namespace keysmith::clipboard_ops {

Outcome snapshot_to_file(const std::string& path);
Outcome restore_from_file(const std::string& path);

}  // namespace keysmith::clipboard_ops
