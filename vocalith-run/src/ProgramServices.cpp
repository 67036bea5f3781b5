#include "ProgramServices.hpp"

#include "DaemonLoop.hpp"
#include "PackageEouRecognizer.hpp"

namespace vocalith_run {

ProgramServices productionServices() {
    ProgramServices services;
    services.makeEouRecognizer = packageEouFactory();
    services.runDaemon = [](const DaemonOptions& options, const ProgramServices& program) {
        DaemonServices daemon;
        daemon.makeEouRecognizer = program.makeEouRecognizer;
        runDaemon(options, daemon);
    };
    return services;
}

}  // namespace vocalith_run
