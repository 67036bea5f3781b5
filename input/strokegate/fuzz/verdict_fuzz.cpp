// The host's verdict lines: any bytes, one line per input line, read as an answer that releases
// only the report it names (an id never issued, negative ones too, releases nothing).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "verdict_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static strokegate::VerdictGate gate(std::chrono::milliseconds(1));
    static std::int64_t next = 0;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    // A line the gate does not take waits out its deadline: a few dozen lines show every shape.
    for (int lines = 0; !rest.empty() && lines < 64; ++lines) {
        const auto nl = rest.find('\n');
        const std::string line(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        const auto answer = strokegate::parseAnswer(line);
        const std::int64_t id = ++next;
        gate.open(id);
        const bool released = gate.answer(answer.id, answer.verdict);
        if (released && answer.id != id) std::abort();
        gate.startDeadline();
        (void)gate.wait();
    }
    return 0;
}
