#include "accessibility/RunLoop.hpp"

#include <glib.h>

#include <memory>
#include <mutex>
#include <vector>

namespace platform::accessibility {

namespace {

// The GLib default main context: AT-SPI events, the X connection watch and our timers share it.
class GlibRunLoop final : public RunLoop {
public:
    TimerId scheduleAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
        return add(delay, std::move(fn), false);
    }
    TimerId scheduleRepeating(std::chrono::milliseconds interval, std::function<void()> fn) override {
        return add(interval, std::move(fn), true);
    }
    void cancel(TimerId id) override {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        g_source_remove(it->second->source);
        timers_.erase(it);
    }
    void run() override {
        if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(loop_);
    }
    void stop() override {
        if (loop_) g_main_loop_quit(loop_);
    }

private:
    struct Timer {
        GlibRunLoop* owner;
        TimerId id;
        bool repeating;
        guint source = 0;
        std::function<void()> fn;
    };

    TimerId add(std::chrono::milliseconds delay, std::function<void()> fn, bool repeating) {
        auto t = std::make_unique<Timer>();
        t->owner = this;
        t->id = next_++;
        t->repeating = repeating;
        t->fn = std::move(fn);
        const auto ms = delay.count() < 0 ? 0u : static_cast<guint>(delay.count());
        // g_timeout_add measures on the monotonic clock.
        t->source = g_timeout_add(ms, &GlibRunLoop::fire, t.get());
        const TimerId id = t->id;
        timers_.emplace(id, std::move(t));
        return id;
    }

    static gboolean fire(gpointer data) {
        auto* t = static_cast<Timer*>(data);
        GlibRunLoop* self = t->owner;
        const TimerId id = t->id;
        const bool repeating = t->repeating;
        auto fn = t->fn;  // the callback may cancel its own timer
        if (!repeating) self->timers_.erase(id);
        fn();
        if (!repeating) return G_SOURCE_REMOVE;
        return self->timers_.count(id) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    GMainLoop* loop_ = nullptr;
    TimerId next_ = 1;
    std::map<TimerId, std::unique_ptr<Timer>> timers_;
};

}  // namespace

RunLoop& RunLoop::main() {
    static GlibRunLoop loop;
    return loop;
}

RunLoop::TimerId ManualRunLoop::scheduleAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
    const TimerId id = next_++;
    timers_[id] = Timer{now_ + delay, std::chrono::milliseconds{0}, std::move(fn)};
    return id;
}

RunLoop::TimerId ManualRunLoop::scheduleRepeating(std::chrono::milliseconds interval,
                                                  std::function<void()> fn) {
    const TimerId id = next_++;
    if (interval.count() <= 0) interval = std::chrono::milliseconds{1};
    timers_[id] = Timer{now_ + interval, interval, std::move(fn)};
    return id;
}

void ManualRunLoop::cancel(TimerId id) { timers_.erase(id); }

void ManualRunLoop::advance(std::chrono::milliseconds by) {
    const auto end = now_ + by;
    for (;;) {
        // Earliest due timer, ties in the order they were scheduled.
        auto best = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.due <= end && (best == timers_.end() || it->second.due < best->second.due)) best = it;
        if (best == timers_.end()) break;
        now_ = best->second.due;
        auto fn = best->second.fn;
        if (best->second.interval.count() == 0) timers_.erase(best);
        else best->second.due += best->second.interval;
        fn();
    }
    now_ = end;
}

}  // namespace platform::accessibility
