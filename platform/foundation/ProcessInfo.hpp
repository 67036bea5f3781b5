#pragma once
// What the process knows about the system it runs on.
namespace platform::foundation::ProcessInfo {

// The major number of the running operating system's version (the kernel release here);
// 0 when it cannot be read.
int operatingSystemMajorVersion();
// The minor number of that version; 0 when it cannot be read.
int operatingSystemMinorVersion();

}  // namespace platform::foundation::ProcessInfo
