#include "testsupport/AnonymousPeak.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tavro::testsupport {

AnonymousPeak::AnonymousPeak(pid_t pid)
    : thread_([this, pid] {
          while (!stop_) {
              std::ifstream status("/proc/" + std::to_string(pid) + "/status");
              std::string line;
              while (std::getline(status, line))
                  if (line.rfind("RssAnon:", 0) == 0) peakKb_ = std::max(peakKb_.load(), std::atol(line.c_str() + 8));
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
      }) {}

AnonymousPeak::~AnonymousPeak() { stopMB(); }

double AnonymousPeak::stopMB() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return static_cast<double>(peakKb_) / 1024.0;
}

}  // namespace tavro::testsupport
