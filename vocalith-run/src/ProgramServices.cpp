#include "ProgramServices.hpp"

#include <stdexcept>

#include "CLIError.hpp"
#include "PackageEouRecognizer.hpp"

namespace vocalith_run {

ProgramServices productionServices() {
    ProgramServices services;
    services.makeEouRecognizer = makePackageEouRecognizer;
    services.runDaemon = [](const DaemonOptions&) {
        throw CLIError::daemonError("daemon mode is not part of this build");
    };
    return services;
}

}  // namespace vocalith_run
