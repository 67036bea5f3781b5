#include "capture/CaptureEvent.hpp"

#include <nlohmann/json.hpp>

namespace capture {

CaptureEvent CaptureEvent::ofType(std::string type) {
    CaptureEvent e;
    e.add("type", std::move(type));
    return e;
}

CaptureEvent& CaptureEvent::add(std::string key, Value value) {
    fields_.emplace_back(std::move(key), std::move(value));
    return *this;
}
CaptureEvent& CaptureEvent::add(std::string key, std::string value) { return add(std::move(key), Value(std::move(value))); }
CaptureEvent& CaptureEvent::add(std::string key, const char* value) { return add(std::move(key), Value(std::string(value))); }
CaptureEvent& CaptureEvent::add(std::string key, std::int64_t value) { return add(std::move(key), Value(value)); }
CaptureEvent& CaptureEvent::add(std::string key, int value) { return add(std::move(key), Value(std::int64_t{value})); }
CaptureEvent& CaptureEvent::add(std::string key, bool value) { return add(std::move(key), Value(value)); }
CaptureEvent& CaptureEvent::add(std::string key, std::vector<std::string> value) {
    return add(std::move(key), Value(std::move(value)));
}

std::string CaptureEvent::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& field : fields_) {
        std::visit([&](const auto& v) { j[field.first] = v; }, field.second);
    }
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace capture
