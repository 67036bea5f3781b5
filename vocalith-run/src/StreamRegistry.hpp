#pragma once
// The live end-of-utterance streams by stream id.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "StreamSession.hpp"

namespace vocalith_run {

class StreamRegistry {
public:
    // Stores the session under its id; one already there is dropped from the map and returned,
    // so that the caller can end it (nothing here ends or cancels it).
    std::shared_ptr<StreamSession> add(std::shared_ptr<StreamSession> session);
    std::shared_ptr<StreamSession> get(std::uint32_t sid) const;
    std::shared_ptr<StreamSession> remove(std::uint32_t sid);
    std::vector<std::shared_ptr<StreamSession>> removeAll();
    std::size_t count() const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<StreamSession>> sessions_;
};

}  // namespace vocalith_run
