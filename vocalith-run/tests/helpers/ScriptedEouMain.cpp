// vocalith-run's own entry with the scripted end-of-utterance recognizer in place of the model.
#include "ProgramServices.hpp"
#include "ScriptedEouRecognizer.hpp"
#include "VocalithRun.hpp"

int main(int argc, char** argv) {
    auto services = vocalith_run::productionServices();
    services.makeEouRecognizer = vocalith_run::testing::scriptedEouFactory();
    vocalith_run::VocalithRun::main(argc, argv, services);
}
