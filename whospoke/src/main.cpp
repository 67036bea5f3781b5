#include "run.hpp"
#include "tavro/ProgramStart.hpp"

int main(int argc, char** argv) {
    tavro::programStart();
    return whospoke::run(argc, argv);
}
