// The test double of the desktop: screens from TAVRO_APPKIT_TEST_SCREENS, the virtual clock, the
// pointer and the left button driven by a test over TAVRO_APPKIT_TEST_SOCKET.
//
// Screens: "x,y,w,h[,top=T][,notch=N][,bar=B]" separated by ";" (the primary first). top is the
// safe-area top inset; notch N > 0 adds the two menu-bar areas beside an N-wide notch; bar is the
// status bar thickness (read from the first screen, default 24).
// Control lines, each answered with one line ending in the number of commands dispatched so far:
//   "pointer X Y", "press", "release", "advance SECONDS", "sync", "screens LIST" -> "ok N"
//   "panels" -> "panels N" then " v|h x,y,w,h i|m" for each panel (visible, frame, ignores mouse)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "appkit/Desktop.hpp"
#include "appkit/RunLoop.hpp"
#include "appkit/SimulatedDesktop.hpp"
#include "tavro/StdoutWriter.hpp"

namespace appkit {

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep))
        if (!cur.empty()) out.push_back(cur);
    return out;
}

bool parseNumber(const std::string& s, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && end != s.c_str() && *end == 0;
}

std::string fmt(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

class SimPanel;

class SimDesktop final : public Desktop {
public:
    SimDesktop(RunLoop& loop, const std::string& spec) : loop_(loop) { parseScreens(spec); connectControl(); }
    ~SimDesktop() override {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    std::vector<ScreenInfo> screens() const override { return screens_; }
    std::optional<ScreenInfo> mainScreen() const override {
        if (screens_.empty()) return std::nullopt;
        return screens_.front();
    }
    double statusBarThickness() const override { return statusBar_; }
    Point pointerLocation() const override { return pointer_; }
    void setGlobalMouseHandler(std::function<void(bool)> h) override { mouse_ = std::move(h); }
    void setScreensChangedHandler(std::function<void()> h) override { screensChanged_ = std::move(h); }
    std::unique_ptr<Panel> createPanel(Rect frame, PanelStyle style) override;
    void noteCommandDispatched() override { ++dispatched_; }

    void forget(SimPanel* p) { std::erase(panels_, p); }

private:
    void parseScreens(const std::string& spec);
    void connectControl();
    void handle(const std::string& line);
    void reply(const std::string& text) { tavro::writeAll(fd_, text + " " + std::to_string(dispatched_) + "\n"); }
    void button(bool pressed);

    RunLoop& loop_;
    std::vector<ScreenInfo> screens_;
    double statusBar_ = 24;
    Point pointer_;
    std::function<void(bool)> mouse_;
    std::function<void()> screensChanged_;
    std::vector<SimPanel*> panels_;
    SimPanel* pressTarget_ = nullptr;
    std::uint64_t dispatched_ = 0;
    int fd_ = -1;
    std::thread reader_;
};

class SimPanel final : public Panel {
public:
    SimPanel(SimDesktop& d, Rect f) : desktop_(d), frame_(f) {}
    ~SimPanel() override { desktop_.forget(this); }
    void setFrame(Rect f) override { frame_ = f; }
    Rect frame() const override { return frame_; }
    bool isVisible() const override { return visible_; }
    void orderFront() override { visible_ = true; }
    void orderOut() override { visible_ = false; }
    void setIgnoresMouseEvents(bool i) override { ignores_ = i; }
    bool ignoresMouseEvents() const override { return ignores_; }
    void setContent(PanelContent* c) override { content_ = c; }
    void setNeedsDisplay() override {}
    PanelContent* content() const { return content_; }

private:
    SimDesktop& desktop_;
    Rect frame_;
    bool visible_ = false;
    bool ignores_ = true;
    PanelContent* content_ = nullptr;
};

std::unique_ptr<Panel> SimDesktop::createPanel(Rect frame, PanelStyle) {
    auto p = std::make_unique<SimPanel>(*this, frame);
    panels_.push_back(p.get());
    return p;
}

void SimDesktop::parseScreens(const std::string& spec) {
    screens_.clear();
    bool first = true;
    for (const auto& item : split(spec, ';')) {
        auto fields = split(item, ',');
        if (fields.size() < 4) continue;
        double v[4];
        bool ok = true;
        for (int i = 0; i < 4; ++i) ok = ok && parseNumber(fields[i], v[i]);
        if (!ok || v[2] <= 0 || v[3] <= 0) continue;
        ScreenInfo s;
        s.frame = {v[0], v[1], v[2], v[3]};
        double notch = 0;
        for (std::size_t i = 4; i < fields.size(); ++i) {
            auto eq = fields[i].find('=');
            if (eq == std::string::npos) continue;
            std::string key = fields[i].substr(0, eq);
            double value = 0;
            if (!parseNumber(fields[i].substr(eq + 1), value)) continue;
            if (key == "top") s.safeAreaTopInset = value;
            else if (key == "notch") notch = value;
            else if (key == "bar" && first) statusBar_ = value;
        }
        if (notch > 0) {
            double side = (s.frame.width - notch) / 2;
            double h = s.safeAreaTopInset;
            s.auxiliaryTopLeft = Rect{s.frame.minX(), s.frame.maxY() - h, side, h};
            s.auxiliaryTopRight = Rect{s.frame.maxX() - side, s.frame.maxY() - h, side, h};
        }
        screens_.push_back(s);
        first = false;
    }
}

void SimDesktop::connectControl() {
    const char* path = std::getenv("TAVRO_APPKIT_TEST_SOCKET");
    if (!path || !*path) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    fd_ = fd;
    reader_ = std::thread([this] {
        std::string buf;
        char chunk[512];
        for (;;) {
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return;
            buf.append(chunk, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                loop_.post([this, line] { handle(line); });
            }
        }
    });
}

void SimDesktop::button(bool pressed) {
    // A press on a panel that takes the mouse goes to its content; all others reach the monitors.
    if (pressed) {
        pressTarget_ = nullptr;
        for (auto* p : panels_) {
            if (!p->isVisible() || p->ignoresMouseEvents() || !p->content()) continue;
            Rect f = p->frame();
            if (!f.contains(pointer_)) continue;
            if (p->content()->hitTest({pointer_.x - f.x, pointer_.y - f.y})) {
                pressTarget_ = p;
                p->content()->mouseDown();
                return;
            }
        }
        if (mouse_) mouse_(true);
        return;
    }
    SimPanel* target = pressTarget_;
    pressTarget_ = nullptr;
    if (target && std::find(panels_.begin(), panels_.end(), target) != panels_.end() && target->content()) {
        target->content()->mouseUp();
        return;
    }
    if (mouse_) mouse_(false);
}

void SimDesktop::handle(const std::string& line) {
    auto space = line.find(' ');
    std::string word = line.substr(0, space);
    std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "pointer") {
        auto fields = split(arg, ' ');
        double pointerX = 0, pointerY = 0;
        if (fields.size() == 2 && parseNumber(fields[0], pointerX) && parseNumber(fields[1], pointerY)) pointer_ = {pointerX, pointerY};
    } else if (word == "press" || word == "release") {
        button(word == "press");
    } else if (word == "advance") {
        double seconds = 0;
        if (parseNumber(arg, seconds)) loop_.advance(seconds);
    } else if (word == "screens") {
        parseScreens(arg);
        if (screensChanged_) screensChanged_();
    } else if (word == "panels") {
        std::string out = "panels";
        for (auto* panel : panels_) {
            Rect frame = panel->frame();
            out += std::string(" ") + (panel->isVisible() ? "v" : "h") + " " + fmt(frame.x) + "," + fmt(frame.y) + "," +
                   fmt(frame.width) + "," + fmt(frame.height) + " " + (panel->ignoresMouseEvents() ? "i" : "m");
        }
        out += " |";
        reply(out);
        return;
    }
    reply("ok");
}

}  // namespace

std::unique_ptr<Desktop> makeSimulatedDesktop(RunLoop& loop, const std::string& spec) {
    return std::make_unique<SimDesktop>(loop, spec);
}

bool Desktop::simulated() {
    const char* spec = std::getenv("TAVRO_APPKIT_TEST_SCREENS");
    return spec != nullptr;
}

std::unique_ptr<Desktop> Desktop::open(RunLoop& loop) {
    if (simulated()) return makeSimulatedDesktop(loop, std::getenv("TAVRO_APPKIT_TEST_SCREENS"));
    return makeX11Desktop(loop);
}

}  // namespace appkit
