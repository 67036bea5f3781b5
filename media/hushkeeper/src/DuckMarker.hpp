#pragma once
// The file that records what a running suppression changed on the output devices (and the session it
// paused), so that the next start can undo it after a crash or a kill.
#include "MediaRemoteAdapter.hpp"
#include "OutputDevice.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hushkeeper {

struct DuckMarkerEntry {
    std::string uid;
    LevelList previous;
    LevelList ducked;                  // what we set; all zeros for a mute made through the volume
    std::vector<LevelList> readbacks;  // what the device reported for it afterwards
    // Written before the levels move: a process killed meanwhile leaves each channel anywhere
    // between previous and ducked, and that still counts as ours.
    bool moving = false;
};

struct DuckMarkerContents {
    std::vector<DuckMarkerEntry> devices;
    std::vector<std::string> muted;    // devices we muted through their mute control
    std::optional<NowPlaying> paused;  // the session we paused
    bool empty() const { return devices.empty() && muted.empty() && !paused; }
};

// The file's text read back; nullopt when it is no marker at all (not JSON, or "devices" not an array
// of objects). Malformed device objects are left out.
std::optional<DuckMarkerContents> parseDuckMarker(const std::string& text);

struct DuckMarker {
    std::optional<std::string> path;
    // A write failed and was said; the next failure is said again only after a write went through.
    mutable bool writeFailureSaid = false;

    // A failure to write is said once on standard error: what the file should record could not be
    // repaired after a crash.
    void write(const DuckMarkerContents& contents) const;
    void clear() const;
    // Undoes what the file records and removes it; entries for devices that are not connected now
    // are kept in the file, and handed to `absent` when given, for a later try. `resume` brings a
    // paused session back. Returns the number of devices restored. A marker path holding something
    // that cannot be read as a marker (a pipe, a folder, another user's file) is left alone, said on
    // standard error and, when `notRead` is given, described there.
    int recover(const std::function<void(const NowPlaying&)>& resume, DuckMarkerContents* absent = nullptr,
                std::string* notRead = nullptr) const;

    // One recorded device: put back when it still sits where we left it. `beforeWriting` runs once the
    // device is known to be ours, before its first channel is written (to mark the entry moving).
    enum class Recovery { absent, restored, leftAlone };
    static Recovery recoverDevice(const DuckMarkerEntry& entry, const std::function<void()>& beforeWriting = {});
    static Recovery recoverMute(const std::string& uid);
};

}  // namespace hushkeeper
