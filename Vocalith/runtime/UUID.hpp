#pragma once
// A random (version 4) UUID: identity of values that are told apart although equal otherwise.
#include <array>
#include <cstdint>
#include <string>

namespace vocalith {

class UUID {
public:
    // A fresh random UUID.
    UUID();

    // Upper-case 8-4-4-4-12 hexadecimal form.
    std::string uuidString() const;

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    std::uint64_t hi_ = 0;
    std::uint64_t lo_ = 0;
};

}  // namespace vocalith
