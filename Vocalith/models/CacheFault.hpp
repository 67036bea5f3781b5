#pragma once
// What a loader's failure says about the cached files it read, for the one decision whether a
// cache is deleted and fetched again (ModelHub::cacheMayBeAtFault). An error that knows says so
// through this interface: a cached file that parsed but holds the wrong content, or a failure
// that intact files explain (a device limit), which must not cost the user a download.
#include <utility>

namespace vocalith {

class CacheFault {
public:
    virtual ~CacheFault() = default;
    virtual bool cachedFilesDamaged() const = 0;
};

// `Error` thrown for a cached file whose content is wrong: callers still catch it as `Error`.
template <typename Error>
class DamagedCacheFile : public Error, public CacheFault {
public:
    explicit DamagedCacheFile(Error error) : Error(std::move(error)) {}
    bool cachedFilesDamaged() const override { return true; }
};

template <typename Error>
[[noreturn]] void throwDamagedCacheFile(Error error) {
    throw DamagedCacheFile<Error>(std::move(error));
}

}  // namespace vocalith
