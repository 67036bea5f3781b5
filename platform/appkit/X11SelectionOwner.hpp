#pragma once
// The forked process that owns the clipboard for a writer (internal to the X11 backing).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace appkit::x11 {

struct OwnedTarget {
    unsigned long target = 0;  // atom of the target
    unsigned long type = 0;    // atom of the property type it is served as
    std::vector<std::uint8_t> data;
};

// Forks (twice, so no zombie is left with the writer) an owner that claims `selection` on its own
// connection to `displayName`, serves TARGETS, TIMESTAMP, MULTIPLE and every target (large ones
// incrementally) until another client takes the selection, then exits. `inheritedFd` is the writer's X connection, closed in the owner.
// Returns the owner's claim time once it owns the selection, nullopt when it could not.
std::optional<std::uint32_t> startSelectionOwner(const std::string& displayName, unsigned long selection,
                                                 std::vector<OwnedTarget> targets, int inheritedFd);

}  // namespace appkit::x11
