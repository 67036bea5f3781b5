#include "testsupport/DbusSession.hpp"

#include "testsupport/ProcessDriver.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tavro::testsupport {

namespace {

// Becomes the subreaper of the daemon and its services, prints the bus address, and when its
// standard input closes stops the daemon, then every process it adopted, and reaps them all.
const char* kKeeper = R"PY(
import ctypes, os, signal, subprocess, sys, time
ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
r, w = os.pipe()
daemon = subprocess.Popen(
    ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=%d" % w,
     "--address=" + sys.argv[1]],
    pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(w)
line = b""
while not line.endswith(b"\n"):
    chunk = os.read(r, 512)
    if not chunk:
        break
    line += chunk
os.close(r)
sys.stdout.write(line.decode())
sys.stdout.flush()
sys.stdin.buffer.read()
daemon.terminate()
daemon.wait()

def adopted():
    me = os.getpid()
    kids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == me:
            kids.append(int(name))
    return kids

start = time.monotonic()
while True:
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass
    kids = adopted()
    if not kids:
        break
    sig = signal.SIGTERM if time.monotonic() - start < 1.0 else signal.SIGKILL
    for k in kids:
        try:
            os.kill(k, sig)
        except ProcessLookupError:
            pass
    time.sleep(0.02)
)PY";

}  // namespace

DbusSession::DbusSession() {
    char tmpl[] = "/tmp/tavro-dbus-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    runtimeDir_ = dir_ + "/runtime";
    std::filesystem::create_directories(runtimeDir_);
    std::filesystem::permissions(runtimeDir_, std::filesystem::perms::owner_all);

    ProcessOptions o;
    o.args = {"-c", kKeeper, "unix:path=" + dir_ + "/bus"};
    // The accessibility bus is found through this bus, never through an X root property.
    o.env = {{"XDG_RUNTIME_DIR", runtimeDir_}, {"DISPLAY", std::nullopt}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    keeper_ = std::make_unique<ProcessDriver>("/usr/bin/python3", o);
    auto line = keeper_->readLine(std::chrono::milliseconds(10000));
    if (!line || line->empty()) {
        const std::string err = keeper_->stderrText();
        keeper_->kill();
        keeper_.reset();
        std::filesystem::remove_all(dir_);
        throw std::runtime_error("dbus-daemon did not start: " + err);
    }
    address_ = *line;
}

DbusSession::~DbusSession() {
    if (keeper_) {
        keeper_->closeStdin();
        keeper_->wait(std::chrono::milliseconds(5000));
        keeper_.reset();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::map<std::string, std::optional<std::string>> DbusSession::environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", address_},
            {"XDG_RUNTIME_DIR", runtimeDir_},
            {"NO_AT_BRIDGE", std::nullopt},
            {"AT_SPI_BUS_ADDRESS", std::nullopt}};
}

}  // namespace tavro::testsupport
