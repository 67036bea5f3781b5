#pragma once
// A capture event: a JSON object with "type" and snake_case keys whose values are strings, integers,
// booleans or lists of strings. Keys are written in the order they were added.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace capture {

class CaptureEvent {
public:
    using Value = std::variant<std::string, std::int64_t, bool, std::vector<std::string>>;

    CaptureEvent() = default;
    // An event holding only {"type": type}.
    static CaptureEvent ofType(std::string type);

    CaptureEvent& add(std::string key, Value value);
    CaptureEvent& add(std::string key, std::string value);
    CaptureEvent& add(std::string key, const char* value);
    CaptureEvent& add(std::string key, std::int64_t value);
    CaptureEvent& add(std::string key, int value);
    CaptureEvent& add(std::string key, bool value);
    CaptureEvent& add(std::string key, std::vector<std::string> value);

    const std::vector<std::pair<std::string, Value>>& fields() const { return fields_; }

    // Compact JSON. Text that is not valid UTF-8 is replaced rather than failing the event.
    std::string toJson() const;

private:
    std::vector<std::pair<std::string, Value>> fields_;
};

}  // namespace capture
