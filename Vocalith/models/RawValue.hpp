#pragma once
// One spelling for every catalogue enumeration of the package:
//   rawValue(x)              per enumeration (found by argument-dependent lookup),
//   fromRawValue<E>(raw)     the case whose raw value equals `raw` exactly, else empty,
//   allCases<E>              every case in declaration order.
// An enumeration whose raw values are strings usually only specialises RawValues next to its
// declaration, with `static constexpr std::array<std::pair<E, std::string_view>, N> table`; all
// three then follow from that table (cases in table order). Others specialise fromRawValue and
// CaseList themselves.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vocalith {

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

template <class E, std::size_t N>
constexpr std::array<E, N> casesOf(const std::array<std::pair<E, std::string_view>, N>& table) {
    std::array<E, N> cases{};
    for (std::size_t i = 0; i < N; ++i) cases[i] = table[i].first;
    return cases;
}

}  // namespace detail

template <class E>
struct RawValues;  // specialised with `static constexpr std::array<std::pair<E, std::string_view>, N> table`

template <class E>
concept HasRawValueTable = requires { RawValues<E>::table; };

template <HasRawValueTable E>
constexpr std::string_view rawValue(E value) {
    return detail::rawOf(RawValues<E>::table, value);
}

template <class E>
std::optional<E> fromRawValue(std::string_view raw) {
    return detail::lookupRaw(RawValues<E>::table, raw);
}

// For the few enumerations whose raw value is an integer.
template <class E>
std::optional<E> fromRawValue(std::int64_t raw);

template <class E>
struct CaseList {  // or specialised with `static constexpr std::array<E, N> values`
    static constexpr auto values = detail::casesOf(RawValues<E>::table);
};

template <class E>
inline constexpr auto allCases = CaseList<E>::values;

}  // namespace vocalith
