#pragma once
// A load that failed on the cached files, with what the attempt to replace them met: the first
// failure's text first, so that the host learns which file is damaged, then the refetch's.
#include <stdexcept>
#include <string>

namespace vocalith {

class CacheRecoveryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vocalith
