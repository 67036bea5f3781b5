#include "foundation/ProcessInfo.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace platform::foundation::ProcessInfo {

int operatingSystemMajorVersion() {
    utsname names{};
    if (::uname(&names) != 0) return 0;
    int major = 0;
    const char* end = names.release + std::strlen(names.release);
    std::from_chars(names.release, end, major);
    return major;
}

int operatingSystemMinorVersion() {
    utsname names{};
    if (::uname(&names) != 0) return 0;
    const char* end = names.release + std::strlen(names.release);
    const char* dot = std::find(static_cast<const char*>(names.release), end, '.');
    if (dot == end) return 0;
    int minor = 0;
    std::from_chars(dot + 1, end, minor);
    return minor;
}

}  // namespace platform::foundation::ProcessInfo
