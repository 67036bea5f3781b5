#include "foundation/ProcessInfo.hpp"

#include <sys/utsname.h>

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

}  // namespace platform::foundation::ProcessInfo
