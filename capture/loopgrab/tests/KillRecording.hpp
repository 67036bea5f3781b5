#pragma once
#include <cstdint>
#include <string>

namespace loopgrab::test {
// True when the server ended the recording with this index.
bool killRecording(const std::string& serverAddress, std::uint32_t index);
}  // namespace loopgrab::test
