#pragma once
// Where the running program's own file is, as the system knows it (/proc/self/exe), never as
// argument zero or the current folder say: helpers that ship beside a program are looked up
// from here, so a bare name started through PATH cannot pick up files planted where it runs.
#include <optional>
#include <string>

namespace tavro {

// The absolute path of the running executable, symbolic links resolved; nothing when the system
// does not say.
std::optional<std::string> ownExecutablePath();
// The folder holding it.
std::optional<std::string> ownExecutableFolder();

}  // namespace tavro
