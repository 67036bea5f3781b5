#include "appkit/RunLoop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "appkit/Transaction.hpp"

namespace appkit {

namespace {
RunLoop* gMain = nullptr;

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

RunLoop::RunLoop(bool virtualClock) : virtual_(virtualClock), startSteady_(steadySeconds()) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    gMain = this;
}

RunLoop::~RunLoop() {
    if (gMain == this) gMain = nullptr;
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

RunLoop* RunLoop::main() { return gMain; }

double RunLoop::now() const { return virtual_ ? virtualNow_ : steadySeconds() - startSteady_; }

void RunLoop::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void RunLoop::terminate() {
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

RunLoop::TimerId RunLoop::addTimer(double interval, bool repeats, std::function<void()> fire) {
    TimerId id = nextTimer_++;
    timers_[id] = Timer{now() + interval, interval, repeats, std::move(fire)};
    return id;
}

void RunLoop::cancelTimer(TimerId id) { timers_.erase(id); }

void RunLoop::watchDescriptor(int fd, std::function<void()> readable) { descriptors_[fd] = std::move(readable); }

void RunLoop::addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

bool RunLoop::runPosted() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (terminated_) return false;
            if (queue_.empty()) return true;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        Transaction::update();
    }
}

void RunLoop::fireTimersUpTo(double t) {
    for (;;) {
        TimerId best = 0;
        double due = 0;
        for (auto& [id, timer] : timers_)
            if (timer.due <= t && (best == 0 || timer.due < due)) best = id, due = timer.due;
        if (best == 0) return;
        auto fire = timers_[best].fire;  // the callback may cancel its own timer
        if (timers_[best].repeats) timers_[best].due += timers_[best].interval;
        else timers_.erase(best);
        fire();
        Transaction::update();
    }
}

double RunLoop::nextDeadline() const {
    double best = -1;
    for (auto& [id, timer] : timers_)
        if (best < 0 || timer.due < best) best = timer.due;
    double anim = Transaction::nextDeadline();
    if (anim >= 0 && (best < 0 || anim < best)) best = anim;
    return best;
}

void RunLoop::advance(double seconds) {
    double target = virtualNow_ + std::max(0.0, seconds);
    for (;;) {
        double next = nextDeadline();
        if (next < 0 || next > target) break;
        virtualNow_ = std::max(virtualNow_, next);
        Transaction::update();
        fireTimersUpTo(virtualNow_);
        if (nextDeadline() == next && next <= virtualNow_) break;  // nothing moved; avoid spinning
    }
    virtualNow_ = target;
    Transaction::update();
    fireTimersUpTo(virtualNow_);
}

void RunLoop::afterPass() {
    for (auto& o : observers_) o();
}

void RunLoop::run() {
    for (;;) {
        if (!runPosted()) return;
        if (!virtual_) {
            fireTimersUpTo(now());
            Transaction::update();
        }
        afterPass();
        {
            std::lock_guard lock(mutex_);
            if (terminated_) return;
            if (!queue_.empty()) continue;
        }
        int timeout = -1;
        if (!virtual_) {
            double next = nextDeadline();
            if (Transaction::animating()) next = next < 0 ? now() + 1.0 / 60 : std::min(next, now() + 1.0 / 60);
            if (next >= 0) timeout = std::max(0, static_cast<int>(std::ceil((next - now()) * 1000)));
        }
        std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
        for (auto& [fd, cb] : descriptors_) fds.push_back({fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), timeout);
        std::uint64_t count;
        [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof count);
        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents) {
                auto it = descriptors_.find(fds[i].fd);
                if (it != descriptors_.end()) it->second();
            }
    }
}

}  // namespace appkit
