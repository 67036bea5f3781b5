#include "run.hpp"
#include "tavro/ProgramStart.hpp"

int main(int argc, char** argv) {
    tavro::programStart();
    tavro::shareOneHeapAcrossThreads();
    return whospoke::run(argc, argv);
}
