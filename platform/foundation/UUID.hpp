#pragma once
// Random (version 4) UUIDs and their standard text form: upper-case hexadecimal digits in groups of
// 8-4-4-4-12 joined by hyphens.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh random UUID from the kernel's random source.
    static UUID random();
    // Reads the standard form, either case; nothing for any other text.
    static std::optional<UUID> fromString(std::string_view text);

    std::string uuidString() const;

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;
};

}  // namespace platform::foundation
