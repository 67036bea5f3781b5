#include "StreamEvents.hpp"

#include <nlohmann/json.hpp>

#include "tavro/StdoutWriter.hpp"

namespace vocalith_run {

StreamEvents::StreamEvents(tavro::StdoutWriter& writer) : writer_(writer) {}

bool StreamEvents::post(const nlohmann::json& line) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    writer_.post(line);
    return true;
}

bool StreamEvents::write(const nlohmann::json& line) {
    if (!post(line)) return false;
    writer_.drain();
    return true;
}

void StreamEvents::closeWith(const std::vector<nlohmann::json>& lines) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        for (const auto& line : lines) writer_.post(line);
        closed_ = true;
    }
    writer_.drain();
}

void StreamEvents::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

bool StreamEvents::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace vocalith_run
