#pragma once
// The daemon's command dispatcher: one command frame body in, its reply lines out. It never
// throws: every refusal or failure becomes one error reply carrying the request's "id".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "BackgroundTasks.hpp"
#include "DiarizationEngines.hpp"
#include "EouRecognizer.hpp"
#include "EouState.hpp"
#include "LoadedAsr.hpp"
#include "NemotronHolder.hpp"
#include "RollingSession.hpp"
#include "StreamRegistry.hpp"
#include "VadStateHolder.hpp"

namespace vocalith_run {

// Creates the voice activity detector ("load-vad", lazily "vad-segment"); throws on failure.
using VadLoader = std::function<std::shared_ptr<vocalith::VadManager>()>;
VadLoader defaultVadLoader();

// Everything the daemon keeps for its life, shared by the loop, the dispatcher and the handlers.
struct DaemonContext {
    DaemonContext(std::optional<LoadedAsr> asr, EouRecognizerFactory eouFactory, VadLoader vadLoader,
                  NemotronModelLoader nemotronLoader, bool verboseFlag)
        : loadedAsr(std::move(asr)),
          makeEouRecognizer(std::move(eouFactory)),
          loadVad(std::move(vadLoader)),
          nemotron(std::move(nemotronLoader)),
          verbose(verboseFlag) {}

    std::optional<LoadedAsr> loadedAsr;
    EouRecognizerFactory makeEouRecognizer;
    VadLoader loadVad;
    StreamRegistry streams;
    RollingRegistry rolling;
    EouState eouState;
    VadStateHolder vadHolder;
    NemotronHolder nemotron;
    DiarizationEngines diarization;
    bool verbose = false;
    // Declared last so that it goes first: no background work outlives what it reports on.
    BackgroundTasks tasks;
};

void handleCommand(std::span<const std::uint8_t> body, DaemonContext& context, const std::function<void()>& shouldQuit);

// One command as its handler sees it: the request object, its "id" and "type", the daemon's state.
struct Command {
    const nlohmann::json& request;
    const std::string& id;
    const std::string& type;
    DaemonContext& context;
    const std::function<void()>& shouldQuit;

    bool hasAsr() const { return context.loadedAsr.has_value(); }
    bool isTdt() const { return hasAsr() && context.loadedAsr->isTdt(); }
    bool isCtc() const { return hasAsr() && context.loadedAsr->isCtc(); }
    bool verbose() const { return context.verbose; }
};

// A command's handler writes the command's replies itself.
using CommandHandler = void (*)(const Command& command);
// The handler of a command type (exact, case-sensitive); none for a type no command has.
CommandHandler findCommandHandler(std::string_view type);

// Reading rules of request values: a key of the wrong JSON kind counts as absent.
namespace request {
std::optional<std::string> text(const nlohmann::json& object, const char* key);
// true or the number 1; everything else false.
bool flag(const nlohmann::json& object, const char* key);
// Only the JSON value true; for what cannot be undone, such as deleting the input ("cleanup").
bool boolean(const nlohmann::json& object, const char* key);
// The value under `key`, or null when there is none.
const nlohmann::json* find(const nlohmann::json& object, const char* key);
}  // namespace request

// "streamId" as an unsigned 32-bit number; any other kind, a fraction or a value out of range: none.
std::optional<std::uint32_t> extractStreamId(const nlohmann::json& payload);
// A positive integer given as a JSON number or a decimal text with an optional sign.
std::optional<std::int64_t> readOptionalPositiveInt(const nlohmann::json* value);

}  // namespace vocalith_run
