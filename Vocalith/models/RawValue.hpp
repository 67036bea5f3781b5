#pragma once
// One spelling for every catalogue enumeration of the package:
//   rawValue(x)              overloaded per enumeration (found by argument-dependent lookup),
//   fromRawValue<E>(raw)     the case whose raw value equals `raw` exactly, else empty,
//   allCases<E>              every case in declaration order.
// An enumeration opts in by specialising fromRawValue and CaseList next to its declaration.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vocalith {

template <class E>
std::optional<E> fromRawValue(std::string_view raw);

// For the few enumerations whose raw value is an integer.
template <class E>
std::optional<E> fromRawValue(std::int64_t raw);

template <class E>
struct CaseList;  // specialised with `static constexpr std::array<E, N> values`

template <class E>
inline constexpr auto allCases = CaseList<E>::values;

namespace detail {

// Cases 0..N-1 of an enumeration whose cases are numbered densely from zero.
template <class E, std::size_t N>
constexpr std::array<E, N> denseCases() {
    std::array<E, N> cases{};
    for (std::size_t i = 0; i < N; ++i) cases[i] = static_cast<E>(i);
    return cases;
}

// Exact, case-sensitive lookup in a (case, raw value) table.
template <class E, std::size_t N>
constexpr std::optional<E> lookupRaw(const std::array<std::pair<E, std::string_view>, N>& table,
                                     std::string_view raw) {
    for (const auto& [value, text] : table) {
        if (text == raw) return value;
    }
    return std::nullopt;
}

template <class E, std::size_t N>
constexpr std::string_view rawOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [candidate, text] : table) {
        if (candidate == value) return text;
    }
    return {};
}

}  // namespace detail
}  // namespace vocalith
