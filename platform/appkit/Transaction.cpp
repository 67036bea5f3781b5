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
    auto& shared = state();
    double time = now();
    std::vector<std::uint64_t> finished;
    std::erase_if(shared.layers, [](const std::weak_ptr<Layer>& weakLayer) { return weakLayer.expired(); });
    auto layers = shared.layers;
    for (auto& weakLayer : layers)
        if (auto layer = weakLayer.lock()) layer->retireFinished(time, finished);
    for (auto group : finished) animationEnded(group);
    std::erase_if(shared.layers, [](const std::weak_ptr<Layer>& weakLayer) {
        auto layer = weakLayer.lock();
        return !layer || !layer->hasAnimations();
    });
    std::vector<std::function<void()>> due;
    for (auto it = shared.groups.begin(); it != shared.groups.end();) {
        if (it->second.committed && it->second.pending == 0) {
            due.push_back(std::move(it->second.completion));
            it = shared.groups.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& completion : due)
        if (completion) completion();
}

double Transaction::nextDeadline() {
    auto& shared = state();
    double best = -1;
    for (auto& weakLayer : shared.layers) {
        auto layer = weakLayer.lock();
        if (!layer) continue;
        for (const auto& key : layer->animationKeys()) {
            const Animation* animation = layer->animation(key);
            if (!animation->finite() || (!animation->removedOnCompletion && animation->transactionGroup == 0)) continue;
            if (best < 0 || animation->endTime() < best) best = animation->endTime();
        }
    }
    for (auto& [id, group] : shared.groups)
        if (group.committed && group.pending == 0) best = now();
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
