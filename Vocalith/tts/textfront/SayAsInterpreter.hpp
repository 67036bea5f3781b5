#pragma once
// English words for a short written item (number, year, date, clock time, duration, telephone
// number, fraction, characters); what it cannot interpret comes back unchanged.
#include <optional>
#include <string>

namespace vocalith {

struct SayAsInterpreter {
    static std::string interpret(const std::string& content, const std::string& interpretAs,
                                 const std::optional<std::string>& format = std::nullopt);
};

}  // namespace vocalith
