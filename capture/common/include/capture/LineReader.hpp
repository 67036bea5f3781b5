#pragma once
// Reads command lines from a descriptor until it ends: each complete line, then an unterminated last
// one, goes to the callback. Blocking; returns at end of input or on a read error.
#include <functional>
#include <string>

namespace capture {

void readLines(int fd, const std::function<void(const std::string&)>& onLine);

}  // namespace capture
