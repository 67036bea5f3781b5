#pragma once
// What a poster of synthetic keys has changed on the X server and not yet undone: the keys it may
// hold down and the spare keycodes it has mapped (internal to the X11 backing). Kept in a small file
// per process ("tavro-held-keys.<pid>") in the folder the program chose, written before each change,
// so that a process killed between a press and its release leaves a record; a later process undoes
// what the records of dead processes on its display list, and removes them.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quartz::x11 {

// A record as a later process reads it back; any file in the folder may be one.
struct HeldKeyRecord {
    pid_t pid = 0;
    std::string start;
    std::string display;
    std::vector<KeyCode> held;
    std::vector<std::pair<KeyCode, KeySym>> mapped;
};
// False for text that is no record.
bool parseHeldKeyRecord(const std::string& text, HeldKeyRecord& r);

class HeldKeys {
public:
    HeldKeys(Display* display, std::string folder);
    ~HeldKeys();  // removes the record (the caller has undone everything by then)

    // Each writes the record before the caller changes the server.
    void willPress(const std::set<KeyCode>& keys);
    void willMap(KeyCode code, KeySym sym);
    // After the caller has released them.
    void released(const std::set<KeyCode>& keys);
    void unmapped(KeyCode code);

    // Undoes and removes the records that dead processes left in `folder` for this display. Returns
    // why each file named like a record that could not be read was left alone (a pipe, another
    // user's file, ...).
    static std::vector<std::string> repair(Display* display, const std::string& folder);

private:
    void write();

    std::string display_;
    std::string path_;
    std::set<KeyCode> held_;
    std::map<KeyCode, std::set<KeySym>> mapped_;
};

}  // namespace quartz::x11
