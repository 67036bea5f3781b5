#include "RollingStreams.hpp"

#include <nlohmann/json.hpp>

#include "Log.hpp"

namespace vocalith_run {

namespace {

using nlohmann::json;

constexpr int kMaxFinalPasses = 64;

void timingLine(const RollingSession& session, const RollingSession::Snapshot& snap,
                std::chrono::steady_clock::time_point started) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    logErr("rolling stream=" + std::to_string(session.sid()) + " decoded=" + std::to_string(snap.samples.size()) +
           " open=" + std::to_string(snap.decodedEnd - snap.commitCut) + " ms=" + std::to_string(ms));
}

// Stops the loop and waits for it: nothing it still decodes is applied.
void stopLoop(RollingSession& session) {
    if (auto loop = session.markEnded()) {
        loop->cancel();
        loop->wait();
    }
}

}  // namespace

std::vector<RollingWord> rollingDecodeWords(const RollingSession& session, const RollingSession::Snapshot& snapshot) {
    std::vector<RollingWord> words;
    for (auto& w : rollingWords(session.transcribe(snapshot.samples), snapshot.bufferStart)) {
        if ((w.start + w.end) / 2 >= snapshot.commitCut) words.push_back(std::move(w));
    }
    return words;
}

TaskHandle spawnRollingLoop(const std::shared_ptr<RollingSession>& session, bool verbose, BackgroundTasks& tasks,
                            std::chrono::milliseconds interval) {
    return tasks.spawn([session, verbose, interval](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (!sleepUnlessStopped(stop, interval)) return;
            auto snap = session->snapshot(false);
            if (!snap) continue;
            const auto started = std::chrono::steady_clock::now();
            std::vector<RollingWord> words;
            try {
                words = rollingDecodeWords(*session, *snap);
            } catch (const std::exception& e) {
                if (verbose) {
                    logErr("rolling decode error stream=" + std::to_string(session->sid()) + ": " + e.what());
                    timingLine(*session, *snap, started);
                }
                continue;
            }
            if (stop.stop_requested()) return;
            const auto decision =
                rollingDecide(words, session->prevWords(), snap->commitCut, snap->decodedEnd, false);
            session->apply(decision, snap->commitCut, false);
            if (verbose) timingLine(*session, *snap, started);
        }
    });
}

void handleRollingStart(const std::string& id, std::uint32_t sid, RollingRegistry& rolling,
                        std::shared_ptr<vocalith::AsrManager> asrManager, bool verbose, BackgroundTasks& tasks,
                        std::chrono::milliseconds interval) {
    auto session = std::make_shared<RollingSession>(sid, std::move(asrManager));
    if (auto old = rolling.add(session)) {
        // One id, one stream: the old one ends as discarded before the new one speaks.
        stopLoop(*old);
        old->events()->close();
    }
    session->setLoop(spawnRollingLoop(session, verbose, tasks, interval));
    session->events()->write(json{{"type", "stream-started"}, {"id", id}, {"streamId", sid}, {"mode", "rolling"}});
    if (verbose) logErr("stream-start " + std::to_string(sid) + " ok (rolling)");
}

void handleRollingEnd(const std::string& id, const std::shared_ptr<RollingSession>& session, bool discard, bool verbose) {
    stopLoop(*session);
    const json ended{{"type", "stream-ended"}, {"id", id}, {"streamId", session->sid()}};
    if (discard) {
        json line = ended;
        line["discarded"] = true;
        session->events()->closeWith({line});
        return;
    }
    bool closed = false;
    for (int pass = 0; pass < kMaxFinalPasses && !closed; ++pass) {
        auto snap = session->snapshot(true);
        if (!snap) {
            session->writeClosingEvent(false);
            closed = true;
            break;
        }
        const std::int64_t clock = session->clock();
        std::vector<RollingWord> words;
        try {
            words = rollingDecodeWords(*session, *snap);
        } catch (const std::exception& e) {
            if (verbose) logErr("rolling final decode error stream=" + std::to_string(session->sid()) + ": " + e.what());
            session->writeClosingEvent(true);
            closed = true;
            break;
        }
        RollingDecision decision;
        const bool reachesNewest = snap->decodedEnd >= clock;
        if (!reachesNewest) {
            if (words.size() < 2) {
                decision = {snap->decodedEnd - RollingSession::kLeftContext, {}, words};
            } else {
                const auto& a = words[words.size() - 2];
                const auto& b = words.back();
                decision = {(a.end + b.start) / 2, std::vector<RollingWord>(words.begin(), words.end() - 1), {b}};
            }
        } else {
            decision = {snap->decodedEnd, words, {}};
        }
        const bool written = session->apply(decision, snap->commitCut, reachesNewest);
        if (reachesNewest) {
            if (!written) session->writeClosingEvent(false);
            closed = true;
        }
    }
    if (!closed) session->writeClosingEvent(false);
    session->events()->closeWith({ended});
    if (verbose) logErr("stream-end " + std::to_string(session->sid()) + " ok (rolling)");
}

}  // namespace vocalith_run
