#pragma once
// The two backings behind Desktop::open.
#include <memory>
#include <string>

namespace appkit {
class Desktop;
class RunLoop;
std::unique_ptr<Desktop> makeSimulatedDesktop(RunLoop& loop, const std::string& screenSpec);
std::unique_ptr<Desktop> makeX11Desktop(RunLoop& loop);
}  // namespace appkit
