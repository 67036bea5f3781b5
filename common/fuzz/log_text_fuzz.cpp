// libFuzzer target: arbitrary bytes as a text bound for a log line, and as an address setting.
// Redaction and escaping run in one pass over any input; what the escaping gives holds no control
// character, line break or ill-formed UTF-8, and escaping it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tavro/LogText.hpp"
#include "tavro/Redact.hpp"
#include "tavro/Utf8.hpp"

namespace {
void requireLogSafe(std::string_view text) {
    if (!tavro::utf8::isValid(text)) std::abort();
    for (std::size_t i = 0; i < text.size();)
        if (tavro::isEscapedInLogs(tavro::utf8::decodeAt(text, i))) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string escaped = tavro::escapedForLog(input);
    requireLogSafe(escaped);
    if (tavro::escapedForLog(escaped) != escaped) std::abort();
    requireLogSafe(tavro::logSafe(input));
    (void)tavro::redactCredentials(input);
    (void)tavro::redactCredentialsInText(input);
    return 0;
}
