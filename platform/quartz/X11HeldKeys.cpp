#include "X11HeldKeys.hpp"

#include <X11/extensions/XTest.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tavro/AtomicFile.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/PrivateFolder.hpp"

namespace quartz::x11 {

namespace {

constexpr const char* kPrefix = "tavro-held-keys.";
constexpr const char* kMagic = "tavro-held-keys 1";

// The start time of a process (clock ticks after boot), which tells a live poster from a new process
// that got a dead one's pid; empty when there is no such process.
std::string startTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) return field;
    return {};
}

bool isOwnFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !tavro::ownFileProblem(st);
}

}  // namespace

bool parseHeldKeyRecord(const std::string& text, HeldKeyRecord& r) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kMagic) return false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "pid") {
            words >> r.pid >> r.start;
        } else if (key == "display") {
            std::getline(words >> std::ws, r.display);
        } else if (key == "held") {
            for (unsigned kc; words >> kc;)
                if (kc >= 8 && kc <= 255) r.held.push_back(static_cast<KeyCode>(kc));
        } else if (key == "mapped") {
            for (std::string pair; words >> pair;) {
                unsigned kc = 0;
                unsigned long sym = 0;
                if (std::sscanf(pair.c_str(), "%u:%lx", &kc, &sym) == 2 && kc >= 8 && kc <= 255)
                    r.mapped.emplace_back(static_cast<KeyCode>(kc), static_cast<KeySym>(sym));
            }
        }
    }
    return r.pid > 0;
}

HeldKeys::HeldKeys(Display* display, std::string folder)
    : display_(DisplayString(display)),
      path_(folder.empty() ? std::string() : folder + "/" + kPrefix + std::to_string(::getpid())) {}

HeldKeys::~HeldKeys() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

void HeldKeys::write() {
    if (path_.empty()) return;
    if (held_.empty() && mapped_.empty()) {
        ::unlink(path_.c_str());
        return;
    }
    std::ostringstream out;
    out << kMagic << "\npid " << ::getpid() << " " << startTimeOf(::getpid()) << "\ndisplay " << display_ << "\nheld";
    for (KeyCode kc : held_) out << " " << unsigned{kc};
    out << "\nmapped";
    for (const auto& [kc, syms] : mapped_)
        for (KeySym s : syms) out << " " << unsigned{kc} << ":" << std::hex << s << std::dec;
    out << "\n";
    // Through "<path>.tmp" (the pid is the last part of the record's name, so a dead writer's
    // half-written file can be told), and not flushed: it is rewritten before every key change.
    const std::string text = out.str();
    tavro::replaceFileUnsynced(path_, path_ + ".tmp",
                               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void HeldKeys::willPress(const std::set<KeyCode>& keys) {
    const auto before = held_.size();
    held_.insert(keys.begin(), keys.end());
    if (held_.size() != before) write();
}

void HeldKeys::willMap(KeyCode code, KeySym sym) {
    if (mapped_[code].insert(sym).second) write();
}

void HeldKeys::released(const std::set<KeyCode>& keys) {
    const auto before = held_.size();
    for (KeyCode kc : keys) held_.erase(kc);
    if (held_.size() != before) write();
}

void HeldKeys::unmapped(KeyCode code) {
    if (mapped_.erase(code)) write();
}

std::vector<std::string> HeldKeys::repair(Display* display, const std::string& folder) {
    std::vector<std::string> skipped;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return skipped;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(kPrefix, 0) != 0) continue;
        const std::string rest = name.substr(std::string(kPrefix).size());
        if (rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".tmp") == 0) {
            // A record half written by a process killed meanwhile.
            const std::string pid = rest.substr(0, rest.size() - 4);
            if (pid.find_first_not_of("0123456789") == std::string::npos && ::access(("/proc/" + pid).c_str(), F_OK) != 0 &&
                isOwnFile(folder + "/" + name))
                ::unlink((folder + "/" + name).c_str());
            continue;
        }
        names.push_back(name);
    }
    ::closedir(dir);
    const std::string here = DisplayString(display);
    for (const auto& name : names) {
        const std::string path = folder + "/" + name;
        std::string text;
        try {
            // Not waiting on a pipe, and only the user's own: what else bears the name is left alone.
            text = tavro::readInputFile(path, tavro::input_kind::heldKeyRecord);
        } catch (const tavro::InputFileError& e) {
            if (e.errorNumber() != ENOENT) skipped.push_back(e.what());
            continue;
        }
        HeldKeyRecord r;
        if (!parseHeldKeyRecord(text, r)) {
            ::unlink(path.c_str());
            continue;
        }
        if (r.pid == ::getpid()) continue;
        if (!r.start.empty() && startTimeOf(r.pid) == r.start) continue;  // its poster is still at work
        if (r.display != here) continue;                                 // another server's business
        char keys[32] = {};
        XQueryKeymap(display, keys);
        for (KeyCode kc : r.held)
            if (keys[kc / 8] & (1 << (kc % 8))) XTestFakeKeyEvent(display, kc, False, CurrentTime);
        // A spare keycode is given back only while it still has what the dead poster mapped to it.
        for (const auto& [kc, sym] : r.mapped) {
            int per = 0;
            KeySym* now = XGetKeyboardMapping(display, kc, 1, &per);
            const bool ours = now && per > 0 && now[0] == sym;
            if (now) XFree(now);
            if (ours) {
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(display, kc, 2, none, 1);
            }
        }
        XSync(display, False);
        ::unlink(path.c_str());
    }
    return skipped;
}

}  // namespace quartz::x11
