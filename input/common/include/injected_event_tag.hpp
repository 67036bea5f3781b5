#pragma once
// The tag keysmith puts on the key events it types, so that our own keyboard tap (strokegate) can
// let them pass unreported. It sits in the upper 40 bits of an event's 64-bit source user-data field;
// keysmith uses the lower 24 bits for a sequence number, so the field holds tag * 2^24 + sequence.
//
// How the tag travels on X11 (see platform/quartz/Event.hpp): XTest events carry no user data, so the
// event poster publishes the field of the event it is about to send before its key presses, in the
// same request stream: as the property "_TAVRO_EVENT_SOURCE_USER_DATA" (CARDINAL, format 32, two items:
// low word, high word) of a window that owns the selection "_TAVRO_EVENT_POSTER". The selection (and
// with it the value) goes away with the poster's connection, even when the poster is killed. A tap
// that reads X input attributes a key event that comes from the XTEST device to the poster when the
// selection has an owner whose property holds a tagged value (platform/quartz/X11PidTap.cpp does
// this). A tap reading physical devices (evdev) never sees XTest events at all.
#include <cstdint>

namespace input {

inline constexpr std::uint64_t kInjectedEventTag = 0x54'41'56'52'4BULL;  // 40 bits, "TAVRK"
inline constexpr unsigned kInjectedSequenceBits = 24;
inline constexpr std::uint64_t kInjectedSequenceMask = (std::uint64_t{1} << kInjectedSequenceBits) - 1;
// The tag placed in the upper 40 bits, lower 24 bits zero, and the mask of those 40 bits.
inline constexpr std::uint64_t kInjectedTagBase = kInjectedEventTag << kInjectedSequenceBits;
inline constexpr std::uint64_t kInjectedTagMask = ~kInjectedSequenceMask;

static_assert(kInjectedEventTag < (std::uint64_t{1} << 40), "the tag has 40 bits");

// The user-data value of the event with this sequence number (only its lower 24 bits are kept).
constexpr std::int64_t injectedUserData(std::uint32_t sequence) {
    return static_cast<std::int64_t>(kInjectedTagBase | (sequence & kInjectedSequenceMask));
}

constexpr bool carriesInjectedTag(std::int64_t userData) {
    return (static_cast<std::uint64_t>(userData) >> kInjectedSequenceBits) == kInjectedEventTag;
}

constexpr std::uint32_t injectedSequence(std::int64_t userData) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(userData) & kInjectedSequenceMask);
}

}  // namespace input
