// clickward: left clicks without Control and Option, and the accessibility keyboard's panels.
#include <cstdlib>

#include "guard.hpp"

int main() { std::_Exit(guard::run()); }
