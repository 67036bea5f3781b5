#include "ProgramServices.hpp"
#include "VocalithRun.hpp"

int main(int argc, char** argv) { vocalith_run::VocalithRun::main(argc, argv, vocalith_run::productionServices()); }
