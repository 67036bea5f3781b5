#pragma once
// Standard-output JSON: compact, "/" written as "\/", optional values as null; the object and its
// line feed each go out in one write. Nothing is written when the object cannot be serialized.
#include <nlohmann/json_fwd.hpp>

namespace focusprobe {

struct ProbeEnv;

bool emitJson(const ProbeEnv& env, const nlohmann::ordered_json& object, bool lineFeed = true);

}  // namespace focusprobe
