#include "appkit/Transaction.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "appkit/Layer.hpp"
#include "appkit/RunLoop.hpp"

namespace appkit {

namespace {
struct Group {
    int pending = 0;
    bool committed = false;
    std::function<void()> completion;
};

struct State {
    std::uint64_t nextGroup = 1;
    std::vector<std::uint64_t> open;  // nested begin()s
    std::map<std::uint64_t, Group> groups;
    std::vector<std::weak_ptr<Layer>> layers;
};

State& state() {
    static State s;
    return s;
}
}  // namespace

void Transaction::begin() {
    auto& s = state();
    std::uint64_t id = s.nextGroup++;
    s.groups[id] = Group{};
    s.open.push_back(id);
}

void Transaction::setCompletion(std::function<void()> completion) {
    auto& s = state();
    if (s.open.empty()) return;
    s.groups[s.open.back()].completion = std::move(completion);
}

void Transaction::commit() {
    auto& s = state();
    if (s.open.empty()) return;
    std::uint64_t id = s.open.back();
    s.open.pop_back();
    auto it = s.groups.find(id);
    if (!it->second.completion) {
        s.groups.erase(it);
        return;
    }
    it->second.committed = true;
}

std::uint64_t Transaction::currentGroup() {
    auto& s = state();
    for (auto it = s.open.rbegin(); it != s.open.rend(); ++it) return *it;
    return 0;
}

void Transaction::animationAdded(std::uint64_t group, const std::shared_ptr<Layer>& layer) {
    auto& s = state();
    if (group) {
        auto it = s.groups.find(group);
        if (it != s.groups.end()) ++it->second.pending;
    }
    bool known = std::any_of(s.layers.begin(), s.layers.end(),
                             [&](const std::weak_ptr<Layer>& w) { return w.lock() == layer; });
    if (!known) s.layers.push_back(layer);
}

void Transaction::animationEnded(std::uint64_t group) {
    auto& s = state();
    auto it = s.groups.find(group);
    if (it != s.groups.end() && it->second.pending > 0) --it->second.pending;
}

double Transaction::now() {
    RunLoop* loop = RunLoop::main();
    return loop ? loop->now() : 0;
}

void Transaction::update() {
    auto& s = state();
    double t = now();
    std::vector<std::uint64_t> finished;
    std::erase_if(s.layers, [](const std::weak_ptr<Layer>& w) { return w.expired(); });
    auto layers = s.layers;
    for (auto& w : layers)
        if (auto l = w.lock()) l->retireFinished(t, finished);
    for (auto g : finished) animationEnded(g);
    std::erase_if(s.layers, [](const std::weak_ptr<Layer>& w) {
        auto l = w.lock();
        return !l || !l->hasAnimations();
    });
    std::vector<std::function<void()>> due;
    for (auto it = s.groups.begin(); it != s.groups.end();) {
        if (it->second.committed && it->second.pending == 0) {
            due.push_back(std::move(it->second.completion));
            it = s.groups.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& f : due)
        if (f) f();
}

double Transaction::nextDeadline() {
    auto& s = state();
    double best = -1;
    for (auto& w : s.layers) {
        auto l = w.lock();
        if (!l) continue;
        for (const auto& key : l->animationKeys()) {
            const Animation* a = l->animation(key);
            if (!a->finite() || (!a->removedOnCompletion && a->transactionGroup == 0)) continue;
            if (best < 0 || a->endTime() < best) best = a->endTime();
        }
    }
    for (auto& [id, g] : s.groups)
        if (g.committed && g.pending == 0) best = now();
    return best;
}

bool Transaction::animating() {
    auto& s = state();
    return std::any_of(s.layers.begin(), s.layers.end(), [](const std::weak_ptr<Layer>& w) {
        auto l = w.lock();
        return l && l->hasAnimations();
    });
}

}  // namespace appkit
