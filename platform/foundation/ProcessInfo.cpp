#include "foundation/ProcessInfo.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace platform::foundation::ProcessInfo {

namespace {
// The number after the `index`-th dot of the kernel release ("6.1.0-18" -> 6, 1, 0); 0 when absent.
int releaseNumber(int index) {
    utsname names{};
    if (::uname(&names) != 0) return 0;
    const char* at = names.release;
    const char* end = names.release + std::strlen(names.release);
    for (int k = 0; k < index; ++k) {
        at = std::find(at, end, '.');
        if (at == end) return 0;
        ++at;
    }
    int number = 0;
    std::from_chars(at, end, number);
    return number;
}
}  // namespace

int operatingSystemMajorVersion() { return releaseNumber(0); }

int operatingSystemMinorVersion() { return releaseNumber(1); }

}  // namespace platform::foundation::ProcessInfo
