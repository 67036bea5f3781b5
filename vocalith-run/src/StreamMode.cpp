#include "StreamMode.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "CLIError.hpp"
#include "Log.hpp"
#include "tavro/Frame.hpp"
#include "tavro/HostOutput.hpp"
#include "tavro/StdoutWriter.hpp"

namespace vocalith_run {

namespace {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

}  // namespace

std::filesystem::path streamingModelFolder(const std::optional<std::string>& modelDir, StreamingChunkSize size) {
    const std::filesystem::path root =
        modelDir ? std::filesystem::path(*modelDir) : homeFolder() / ".cache/vocalith/Models";
    return root / "parakeet-eou-streaming" / std::string(folderName(size));
}

void runStreamingMode(const std::optional<std::string>& modelDir, std::int64_t chunkMs, bool verbose,
                      const EouRecognizerFactory& makeRecognizer, int inputFd) {
    using nlohmann::json;
    // A host that is gone, or an output that fails, ends the stream, saying what it cost.
    tavro::endWhenOutputLost(std::string(kLogPrefix));
    auto& out = tavro::stdoutWriter();
    const StreamingChunkSize chunkSize = chunkSizeForMilliseconds(chunkMs);

    auto recognizer = makeRecognizer(platform::coreml::MLModelConfiguration{}, chunkSize, kEouDebounceMs, false);
    // The callbacks queue their lines and return; the queue keeps them in callback order and
    // ahead of the "final" line.
    recognizer->setPartialCallback([&out](const std::string& text) {
        out.post(json{{"type", "partial"}, {"text", text}});
    });
    recognizer->setEouCallback([&out](const std::string& text) { out.post(json{{"type", "eou"}, {"text", text}}); });

    const std::filesystem::path folder = streamingModelFolder(modelDir, chunkSize);
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
        out.writeLine(json{{"type", "error"}, {"message", "Streaming model directory not found: " + folder.string()}});
        throw CLIError::streamingError("Streaming model not found at " + folder.string());
    }
    recognizer->loadModels(folder);

    out.writeLine(json{{"type", "ready"}});
    if (verbose) logErr("Streaming ready");

    std::vector<std::uint8_t> buffer(1 << 16);
    std::vector<std::uint8_t> pending;  // an odd byte left from the previous read
    for (;;) {
        // Room for the carried byte in front keeps whole samples together.
        const std::size_t carried = pending.size();
        if (carried) buffer[0] = pending[0];
        ssize_t got;
        do {
            got = ::read(inputFd, buffer.data() + carried, buffer.size() - carried);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) break;  // end of input (a failed read ends it too)
        const std::size_t held = carried + static_cast<std::size_t>(got);
        const std::size_t whole = held & ~std::size_t{1};
        pending.clear();
        if (whole != held) pending.push_back(buffer[held - 1]);
        if (whole == 0) continue;

        const auto samples = tavro::pcm16ToFloat(std::span<const std::uint8_t>(buffer.data(), whole));
        try {
            recognizer->process(samples);
        } catch (const std::exception& e) {
            if (verbose) logErr(std::string("Stream chunk error: ") + e.what());
        }
    }

    std::string text;
    try {
        text = recognizer->finish();
    } catch (const std::exception& e) {
        out.writeLine(json{{"type", "error"}, {"message", std::string("Finalization failed: ") + e.what()}});
        throw CLIError::streamingError(e.what());
    }
    out.writeLine(json{{"type", "final"}, {"text", text}});
}

}  // namespace vocalith_run
