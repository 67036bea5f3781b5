#include "daemon.hpp"

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "command.hpp"
#include "diarization.hpp"
#include "error_chain.hpp"
#include "tavro/CommandReader.hpp"
#include "tavro/HostPath.hpp"
#include "tavro/LineReader.hpp"
#include "tavro/HostOutput.hpp"
#include "tavro/StdoutWriter.hpp"
#include "utf8.hpp"
#include "voice_prints.hpp"
#include "tavro/LogText.hpp"

namespace whospoke {

namespace {

using nlohmann::json;

json idValue(const Command& c) { return c.id ? json(*c.id) : json(nullptr); }

void reply(const json& value) { tavro::stdoutWriter().writeLine(value); }

json errorReply(const Command& c, const std::string& message) {
    return {{"id", idValue(c)}, {"message", message}, {"type", "error"}};
}

json resultReply(const Command& c, json result) {
    result["id"] = idValue(c);
    result["type"] = "result";
    return result;
}

}  // namespace

void run_daemon(EngineState& state, float defaultThreshold, int inputFd) {
    // A reply waits for the host however slowly it reads; a host that is gone ends the daemon,
    // counting the requests it sent that will not be answered.
    tavro::endWhenOutputLost("error: ");
    reply({{"capabilities", {"diarize", "embed-turns", "embed-speakers"}}, {"type", "ready"}, {"version", 2}});
    tavro::LineReader reader(inputFd, tavro::kMaxCommandBytes);
    const tavro::HostOutput::Owed unanswered(tavro::stdoutOutput(), [&reader] { return reader.waitingRequests(); });
    std::string raw;
    for (;;) {
        const auto status = reader.next(raw);
        if (status == tavro::LineReader::Status::end) return;
        if (status == tavro::LineReader::Status::readError)
            throw ChainError("failed to read standard input", {std::strerror(reader.readErrno())});
        if (status == tavro::LineReader::Status::tooLong) {
            reply({{"message", "bad command: " + tavro::describe(tavro::CommandRefusal::tooLong)}, {"type", "error"}});
            continue;
        }
        std::string_view line = raw;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const auto bad = firstInvalidUtf8(line)) {
            // A garbled line is the sender's mistake, not a reason to stop serving.
            reply({{"message", "bad command: invalid UTF-8 at line 1 column " + std::to_string(*bad + 1)},
                   {"type", "error"}});
            continue;
        }
        const std::string_view text = trimUnicodeSpace(line);
        if (text.empty()) continue;

        Command command;
        try {
            command = parseCommand(text);
        } catch (const CommandParseError& e) {
            reply({{"message", std::string("bad command: ") + e.what()}, {"type", "error"}});
            continue;
        }

        const std::string& type = command.type;
        if (type == "ping") {
            reply({{"id", idValue(command)}, {"type", "pong"}});
            continue;
        }
        if (type == "shutdown") return;
        if (type != "diarize" && type != "embed-turns" && type != "embed-speakers") {
            reply(errorReply(command, "unknown command: " + tavro::escapedForLog(type)));
            continue;
        }
        if (!command.filePath) {
            reply(errorReply(command, "missing filePath"));
            continue;
        }
        if (const auto unusable = tavro::unusablePath("filePath", *command.filePath)) {
            reply(errorReply(command, *unusable));
            continue;
        }
        // Removes the file after the reply, whatever the outcome; only the regular file that stood
        // at the path when the request came (a folder, a device or a link stays).
        const tavro::InputFileCleanup removeAfterReply(command.filePath, command.cleanup, "info: ");
        try {
            json result;
            if (type == "diarize") {
                result = diarize_file(state, *command.filePath, command.numSpeakers.value_or(0),
                                      command.threshold.value_or(defaultThreshold));
            } else if (type == "embed-turns") {
                result = embedTurns(state, command, defaultThreshold);
            } else {
                result = embedSpeakers(state, command);
            }
            reply(resultReply(command, std::move(result)));
        } catch (const ChainError& e) {
            reply(errorReply(command, e.text()));
        } catch (const std::exception& e) {
            reply(errorReply(command, e.what()));
        }
    }
}

}  // namespace whospoke
