#pragma once
// Standard-output JSON: compact, "/" written as "\/", optional values as null; the object and its
// line feed each go out in one write. Nothing is written when the object cannot be serialized.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace focusprobe {

struct ProbeEnv;

// A value, or null when there is none.
nlohmann::ordered_json orNull(const std::optional<std::string>& s);
nlohmann::ordered_json orNull(const std::optional<std::int64_t>& v);

bool emitJson(const ProbeEnv& env, const nlohmann::ordered_json& object, bool lineFeed = true);

}  // namespace focusprobe
