#pragma once
// Runs a piece of a test in a child process without the privileges that make permission bits
// meaningless: a root test run hands the given trees to an unprivileged user and becomes that
// user in the child, so a file with mode 000 really cannot be opened there.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro::testsupport {

// `body`'s return value (0-254) is the child's exit status; nullopt when the child did not finish
// within `timeout` (it is killed) or could not drop its privileges. `body` runs after fork(), in
// a copy of the test process that has only the calling thread: the test's other threads (a hub
// server, say) must be idle meanwhile.
std::optional<int> runUnprivileged(const std::vector<std::string>& ownedTrees, const std::function<int()>& body,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace tavro::testsupport
