#pragma once
// A one-line description of the host for logs, and the process's memory use.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/AppLogger.hpp"

extern "C" {
// The calling process's own task port: here, its process id (what /proc is keyed by).
int get_current_task_port(void);
}

namespace vocalith {

struct SystemInfo {
#if defined(__aarch64__)
    static constexpr bool isAppleSilicon = true;
    static constexpr bool isIntelMac = false;
#else
    static constexpr bool isAppleSilicon = false;
    static constexpr bool isIntelMac = true;
#endif

    // "<OS> <release>, arch=<arch>, chip=<chip>, cores=<active>/<total>, mem=<size>, rosetta=false"
    static std::string summary();
    // Logs "Host environment: " + summary() at info level, once per process whatever the logger.
    static void logOnce(const AppLogger& logger);
    static std::optional<std::uint64_t> currentResidentMemoryBytes();
    static std::optional<std::uint64_t> peakResidentMemoryBytes();

    // The system's description of a host fact: "machdep.cpu.brand_string" (the CPU model) or
    // "hw.model" (the machine model); none when the host does not tell.
    static std::optional<std::string> sysctlString(const std::string& name);
    // The chip field from a lookup of the two names above.
    static std::string chipField(const std::function<std::optional<std::string>(const std::string&)>& lookup);
    // Byte counts in units of 1024, as the platform's formatter writes them ("16 GB", "1.5 MB").
    static std::string formatByteCount(std::uint64_t bytes);
};

class SystemInfoReporter {
public:
    static SystemInfoReporter& shared();
    // Logs the host summary the first time; true when this call logged.
    bool logIfNeeded(const AppLogger& logger);

private:
    std::mutex mutex_;
    bool didLog_ = false;
};

}  // namespace vocalith
