#pragma once
// Writing a file so that readers see either the old file or the whole new one, also across a
// kill -9: the bytes go to a unique temporary file beside the target ("<name>.tmp.XXXXXX"), which is
// flushed to disk and renamed over the target. The writer holds an exclusive lock on its temporary
// file, so a later run can tell an abandoned one (no lock holder) from one still being written.
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

namespace tavro {

// Writes the concatenation of `parts` to `path` with the given permission bits (before the umask).
// On failure nothing is left at the temporary path and `path` is untouched.
std::error_code writeFileAtomically(const std::string& path, std::span<const std::span<const std::uint8_t>> parts,
                                    unsigned mode = 0600);

// Deletes the temporaries in `folder` that writeFileAtomically left behind in a process that died.
void removeAbandonedTemporaries(const std::string& folder);
// The same for the temporaries of one target only ("<name of path>.tmp.XXXXXX" beside it): what
// other programs keep in that folder is not ours to delete.
void removeAbandonedTemporariesOf(const std::string& path);

}  // namespace tavro
