#pragma once
// Live sessions of one kind by stream id, shared by the command thread and the sessions' own loops.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vocalith_run {

template <typename Session>
class SessionRegistry {
public:
    // Stores the session under its id; one already there is dropped from the map and returned,
    // so that the caller can end it (nothing here ends or cancels it).
    std::shared_ptr<Session> add(std::shared_ptr<Session> session) {
        std::lock_guard lock(mutex_);
        auto& slot = sessions_[session->sid()];
        return std::exchange(slot, std::move(session));
    }

    std::shared_ptr<Session> get(std::uint32_t sid) const {
        std::lock_guard lock(mutex_);
        const auto it = sessions_.find(sid);
        return it == sessions_.end() ? nullptr : it->second;
    }

    std::shared_ptr<Session> remove(std::uint32_t sid) {
        std::lock_guard lock(mutex_);
        const auto it = sessions_.find(sid);
        if (it == sessions_.end()) return nullptr;
        auto session = std::move(it->second);
        sessions_.erase(it);
        return session;
    }

    std::vector<std::shared_ptr<Session>> removeAll() {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<Session>> all;
        all.reserve(sessions_.size());
        for (auto& [sid, session] : sessions_) all.push_back(std::move(session));
        sessions_.clear();
        return all;
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return sessions_.size();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<Session>> sessions_;
};

}  // namespace vocalith_run
