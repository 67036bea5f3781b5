#pragma once
// The process that owns the clipboard for a writer (internal to the X11 backing). It is a program of
// its own (tavro-clipboard-owner, installed beside the running program), started with a fixed
// command line and an environment of nothing but what reaching the display needs, and handed the
// contents over a socket: nothing of the writer's command line, environment or memory goes with it.
// It serves TARGETS, TIMESTAMP, MULTIPLE and every target (large ones incrementally) until another
// client takes the selection, then exits.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "X11OwnerWire.hpp"

namespace appkit::x11 {

class SelectionOwner {
public:
    // Starts an owner for these contents, ready to claim `selection` but not claiming it yet;
    // nullptr when it could not be started or could not reach the display.
    static std::unique_ptr<SelectionOwner> stage(const std::string& displayName, const std::string& selection,
                                                 const std::vector<wire::Target>& targets);
    ~SelectionOwner();  // without a claim, the owner exits and the selection stays as it was
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

    // The server time the owner claims with: the selection's time once it owns it.
    std::uint32_t claimTime() const { return time_; }
    // Tells it to take the selection; true once it owns it.
    bool claim();

private:
    SelectionOwner(int fd, std::uint32_t time) : fd_(fd), time_(time) {}
    int fd_;
    std::uint32_t time_;
};

}  // namespace appkit::x11
