#include "MediaSessionController.hpp"

#include "Constants.hpp"
#include "Output.hpp"

#include "mediaremote/MediaRemote.hpp"
#include "quartz/MediaKeys.hpp"

#include <chrono>
#include <climits>
#include <signal.h>
#include <thread>

namespace hushkeeper {
namespace {

using Clock = std::chrono::steady_clock;

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

bool matches(const std::optional<NowPlaying>& s, const std::string& bundle) {
    return s && s->bundleIdentifier == bundle;
}

}  // namespace

MediaSessionController::MediaSessionController(MediaRemoteAdapter adapter, std::function<void()> mediaKey)
    : adapter_(adapter), stream_(adapter), directSend_(mediaremote::MediaRemote::connectSession()),
      mediaKey_(std::move(mediaKey)) {
    if (!directSend_) logError("direct MediaRemote send unavailable, falling back to perl sends");
    if (!mediaKey_) mediaKey_ = [] { quartz::postPlayPauseMediaKey(); };
}

MediaSessionController::~MediaSessionController() = default;

std::optional<NowPlaying> MediaSessionController::currentSession() const {
    if (stream_.isLive()) return stream_.current();
    return adapter_.readNowPlaying().session;
}

std::optional<std::string> MediaSessionController::applicationWithProcessId(std::int64_t pid) const {
    if (!directSend_) return std::nullopt;
    return directSend_->applicationWithProcessId(pid);
}

void MediaSessionController::sendCommand(int command) {
    if (directSend_ && directSend_->send(static_cast<mediaremote::Command>(command))) return;
    adapter_.send(command);
}

Confirmation MediaSessionController::awaitStreamState(const std::string& bundle, bool wantPlaying, double timeout) const {
    const auto deadline = Clock::now() + seconds(timeout);
    while (Clock::now() < deadline) {
        if (!stream_.isLive()) return Confirmation::unknown;
        const auto s = stream_.current();
        if (!wantPlaying && (!s || (matches(s, bundle) && !s->playing))) return Confirmation::yes;
        if (wantPlaying && matches(s, bundle) && s->playing) return Confirmation::yes;
        std::this_thread::sleep_for(std::chrono::microseconds(20000));
    }
    return stream_.isLive() ? Confirmation::no : Confirmation::unknown;
}

std::optional<bool> MediaSessionController::confirm(const std::string& bundle, bool wantPlaying, double window) const {
    const auto c = awaitStreamState(bundle, wantPlaying, window);
    if (c == Confirmation::yes) return true;
    if (c == Confirmation::unknown) std::this_thread::sleep_for(seconds(commandSettleDelay));
    const auto read = adapter_.readNowPlaying();
    if (!read.reachable) return std::nullopt;
    if (!matches(read.session, bundle)) return !wantPlaying;
    return read.session->playing == wantPlaying;
}

std::optional<bool> MediaSessionController::confirmAppState(std::int64_t pid, bool wantPlaying, double window) const {
    const auto deadline = Clock::now() + seconds(window);
    bool sawOther = false;
    for (;;) {
        const auto probe = adapter_.readAppState();
        if (probe.readable) {
            if (!probe.state || probe.state->pid != pid) return !wantPlaying;
            if (probe.state->playing == wantPlaying) return true;
            sawOther = true;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::microseconds(appStatePollInterval));
    }
    if (sawOther) return false;
    return std::nullopt;
}

PauseOutcome MediaSessionController::pause(const BeforeSend& beforeSend) {
    const auto session = currentSession();
    if (!session) return {PauseOutcome::Kind::nothingPlaying, std::nullopt, "no-media-session"};
    if (!session->playing) return {PauseOutcome::Kind::nothingPlaying, std::nullopt, "not-playing"};
    if (beforeSend) beforeSend(*session);
    sendCommand(mediaRemotePauseCommand);
    auto first = confirm(session->bundleIdentifier, false, firstConfirmWindow);
    if (!first) return {PauseOutcome::Kind::unverifiable, session, {}};
    if (*first) return {PauseOutcome::Kind::paused, session, {}};
    // The key toggles: look again first, so a session that paused late is not started again.
    const auto now = currentSession();
    if (!matches(now, session->bundleIdentifier) || !now->playing) return {PauseOutcome::Kind::paused, session, {}};
    mediaKey_();
    const auto second = confirm(session->bundleIdentifier, false, secondConfirmWindow);
    if (!second) return {PauseOutcome::Kind::unverifiable, session, {}};
    return {*second ? PauseOutcome::Kind::paused : PauseOutcome::Kind::rejected, session, {}};
}

PauseOutcome MediaSessionController::pauseUnpublishedSession(const BeforeSend& beforeSend) {
    const auto probe = adapter_.readAppState();
    if (!probe.readable) return {PauseOutcome::Kind::nothingPlaying, std::nullopt, "app-state-unreadable"};
    if (!probe.state) return {PauseOutcome::Kind::nothingPlaying, std::nullopt, "no-now-playing-app"};
    if (!probe.state->playing) return {PauseOutcome::Kind::nothingPlaying, std::nullopt, "app-not-playing"};
    NowPlaying made;
    made.bundleIdentifier =
        applicationWithProcessId(probe.state->pid).value_or("pid:" + std::to_string(probe.state->pid));
    made.processIdentifier = probe.state->pid;
    made.playing = true;
    made.unpublished = true;
    if (beforeSend) beforeSend(made);
    sendCommand(mediaRemotePauseCommand);
    const auto c = confirmAppState(probe.state->pid, false, firstConfirmWindow);
    if (!c) return {PauseOutcome::Kind::unverifiable, made, {}};
    return {*c ? PauseOutcome::Kind::paused : PauseOutcome::Kind::rejected, made, {}};
}

ResumeOutcome MediaSessionController::resume(const NowPlaying& s) {
    auto refused = [](std::string r) { return ResumeOutcome{ResumeOutcome::Kind::refused, std::move(r)}; };
    const ResumeOutcome resumed{ResumeOutcome::Kind::resumed, {}};
    if (!isAppRunning(s.bundleIdentifier, s.processIdentifier)) return refused("app-not-running");
    if (s.unpublished) {
        if (!s.processIdentifier) return refused("no-pid");
        const auto probe = adapter_.readAppState();
        if (!probe.readable) return refused("app-state-unreadable");
        if (!probe.state) return refused("no-media-session");
        if (probe.state->pid != *s.processIdentifier) return refused("now-playing-changed");
        if (probe.state->playing) return refused("already-playing");
        sendCommand(mediaRemotePlayCommand);
        const auto c = confirmAppState(*s.processIdentifier, true, firstConfirmWindow);
        return c && *c ? resumed : refused("resume-not-confirmed");
    }
    const auto now = currentSession();
    if (!now) return refused("no-media-session");
    if (!matches(now, s.bundleIdentifier)) return refused("now-playing-changed");
    if (now->playing) return refused("already-playing");
    sendCommand(mediaRemotePlayCommand);
    const auto c = confirm(s.bundleIdentifier, true, firstConfirmWindow);
    if (c && *c) return resumed;
    const auto again = currentSession();
    if (matches(again, s.bundleIdentifier) && !again->playing) {
        mediaKey_();
        const auto second = confirm(s.bundleIdentifier, true, secondConfirmWindow);
        if (second && *second) return resumed;
    }
    return refused("resume-not-confirmed");
}

bool MediaSessionController::isAppRunning(const std::string& bundle, std::optional<std::int64_t> pid) const {
    if (pid && *pid > 0 && *pid <= INT_MAX && ::kill(static_cast<pid_t>(*pid), 0) == 0) return true;
    return directSend_ && directSend_->isRunning(bundle);
}

}  // namespace hushkeeper
