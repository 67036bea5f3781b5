// Feeds arbitrary bytes to the decoders of the snapshot and pending-restore files; a decoded snapshot
// must encode back to the bytes it came from (up to any trailing bytes).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "clipboard_snapshot.hpp"
#include "restore_guard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto snap = keysmith::ClipboardSnapshot::deserialize(bytes);
    if (auto* s = std::get_if<keysmith::ClipboardSnapshot>(&snap)) {
        const auto again = s->serialize();
        if (again.size() > size || !std::equal(again.begin(), again.end(), data)) std::abort();
    }
    if (auto record = keysmith::restore_guard::decode(bytes)) {
        if (keysmith::restore_guard::encode(*record).size() > size) std::abort();
    }
    return 0;
}
