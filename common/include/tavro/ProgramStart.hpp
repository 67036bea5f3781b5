#pragma once
// What every program does first. A host that closes our stdout or stderr pipe must not kill us
// with SIGPIPE: writes then fail with EPIPE and the program handles that like any write error.

namespace tavro {

void programStart();

}  // namespace tavro
