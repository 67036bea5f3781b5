#pragma once
// The frame probabilities the host asked for, as 4-byte little-endian floats in the order they
// come, without header: written as they are made into the temporary of the host's file, which
// replaces a regular file of the user's own at that path only when the run commits it. Anything
// else at the path (a link, a folder, another user's file) is left alone and is the error, as is a
// write that fails; a run that fails or is dropped leaves the path as it was and no temporary.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tavro/AtomicFile.hpp"

namespace vocalith_run {

class FrameProbabilitiesFile {
public:
    std::error_code open(const std::string& path);
    std::error_code add(std::span<const float> probs);
    std::error_code commit() { return file_.commit(); }

private:
    tavro::AtomicFile file_;
    std::vector<std::uint8_t> bytes_;  // one piece's, reused
};

// The frame probabilities the host asked for could not be written: the command's error, never a
// reason to diarize another way.
class FrameProbabilitiesWriteError : public std::runtime_error {
public:
    FrameProbabilitiesWriteError(const std::string& path, const std::error_code& error)
        : std::runtime_error("could not write the frame probabilities to " + path + ": " + error.message()) {}
};

}  // namespace vocalith_run
