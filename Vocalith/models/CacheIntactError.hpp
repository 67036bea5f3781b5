#pragma once
// Marks a load failure that intact cached files explain (a device limit, not a bad download), so
// the hub keeps the cache instead of deleting and fetching it again.
namespace vocalith {

class CacheIntactError {
public:
    virtual ~CacheIntactError() = default;
};

}  // namespace vocalith
