// Command frame bodies on arbitrary bytes. The envelope's value readers take any JSON, and the
// dispatcher answers every body with a reply or an error, never a throw. Only commands that touch
// no model, file or network are dispatched: the rest would load models named by the input.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "CommandEnvelope.hpp"
#include "tavro/CommandReader.hpp"

namespace {

bool dispatchedInFuzzing(const std::string& type) {
    static constexpr std::string_view kSafe[] = {"ping", "quit", "unload-eou", "unload-nemotron", "unload-vad",
                                                 "unload-diarizer", "nemotron-language", "nemotron-stream-end",
                                                 "stream-end"};
    for (const auto safe : kSafe)
        if (type == safe) return true;
    return !vocalith_run::findCommandHandler(type);
}

vocalith_run::DaemonContext& fuzzContext() {
    static vocalith_run::DaemonContext context(
        std::nullopt, [](const auto&, auto, int, bool) -> std::unique_ptr<vocalith_run::EouStreamRecognizer> {
            throw std::runtime_error("no recognizer while fuzzing");
        },
        []() -> std::shared_ptr<vocalith::VadManager> { throw std::runtime_error("no detector while fuzzing"); },
        [](const auto&, auto, const auto&) -> std::shared_ptr<vocalith_run::NemotronStreamModel> {
            throw std::runtime_error("no model while fuzzing");
        },
        false);
    return context;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Replies go to standard output; libFuzzer reports on standard error.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::json request;
    if (!tavro::parseCommand(text, request) && request.is_object()) {
        namespace rq = vocalith_run::request;
        for (const char* key : {"id", "type", "path", "language", "cleanup", "streamId", "maxSpeakers"}) {
            (void)rq::text(request, key);
            (void)rq::flag(request, key);
            (void)rq::boolean(request, key);
            (void)vocalith_run::readOptionalPositiveInt(rq::find(request, key));
        }
        if (const auto id = vocalith_run::extractStreamId(request)) {
            const auto& v = request["streamId"];
            if (v.is_number_float() && v.get<double>() != static_cast<double>(*id)) std::abort();
        }
        if (!dispatchedInFuzzing(rq::text(request, "type").value_or(""))) return 0;
    }
    vocalith_run::handleCommand(std::span<const std::uint8_t>(data, size), fuzzContext(), [] {});
    return 0;
}
