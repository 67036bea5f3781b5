#include "ProgramServices.hpp"

#include <stdexcept>

#include "CLIError.hpp"

namespace vocalith_run {

namespace {

// Until the package's end-of-utterance recognizer is adapted here, loading fails with a plain
// reason instead of pretending to recognise anything.
class MissingEouRecognizer final : public EouStreamRecognizer {
public:
    void setPartialCallback(TextCallback) override {}
    void setEouCallback(TextCallback) override {}
    void loadModels(const std::filesystem::path&) override {
        throw std::runtime_error("the end-of-utterance streaming recognizer is not part of this build");
    }
    std::string process(const std::vector<float>&) override { return {}; }
    std::string finish() override { return {}; }
    void reset() override {}
};

}  // namespace

ProgramServices productionServices() {
    ProgramServices services;
    services.makeEouRecognizer = [](const platform::coreml::MLModelConfiguration&, StreamingChunkSize, int, bool) {
        return std::make_unique<MissingEouRecognizer>();
    };
    services.runDaemon = [](const DaemonOptions&) {
        throw CLIError::daemonError("daemon mode is not part of this build");
    };
    return services;
}

}  // namespace vocalith_run
