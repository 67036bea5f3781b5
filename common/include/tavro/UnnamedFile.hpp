#pragma once
// A private scratch file that no name leads to, for the user's audio: whatever ends the process
// (an exception, SIGTERM, kill -9), the data goes with the last descriptor and nothing is left in
// the folder for anyone to find.
#include <string>

namespace tavro {

// Opens a new empty file in `folder` for reading and writing (mode 0600, close-on-exec). Unnamed
// from the start where the file system can do that; else created as "<prefix>XXXXXX" and unlinked
// the moment it is open. Returns the descriptor, or -1 with errno set.
int openUnnamedFile(const std::string& folder, const std::string& prefix);

}  // namespace tavro
