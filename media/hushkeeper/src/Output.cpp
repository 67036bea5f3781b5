#include "Output.hpp"

#include "tavro/StdoutWriter.hpp"

#include <nlohmann/json.hpp>

namespace hushkeeper {

void emitJSON(const nlohmann::json& reply) {
    std::string line;
    try {
        line = tavro::withJsonSeparatorsEscaped(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
    } catch (const std::exception&) {
        line = R"({"ok":false,"error":"json-encode-failed"})";
    }
    // Through the one writer of standard output, waiting until the line is out.
    tavro::stdoutWriter().writeText(std::move(line));
}

void logError(std::string_view message) { tavro::writeStderrLine("", message); }

}  // namespace hushkeeper
