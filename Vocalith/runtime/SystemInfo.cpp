#include "runtime/SystemInfo.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

extern "C" int get_current_task_port(void) { return static_cast<int>(::getpid()); }

namespace vocalith {

namespace {

std::optional<std::string> firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\0' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (line.empty()) return std::nullopt;
    return line;
}

std::optional<std::string> cpuinfoField(const std::string& key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (name != key) continue;
        std::string value = line.substr(colon + 1);
        const auto start = value.find_first_not_of(" \t");
        if (start == std::string::npos) return std::nullopt;
        return value.substr(start);
    }
    return std::nullopt;
}

// A "Vm..." figure of /proc/<pid>/status, in bytes.
std::optional<std::uint64_t> statusBytes(const char* key) {
    std::ifstream in("/proc/" + std::to_string(get_current_task_port()) + "/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        std::istringstream fields(line.substr(prefix.size()));
        std::uint64_t kb = 0;
        std::string unit;
        if (!(fields >> kb)) return std::nullopt;
        return kb * 1024;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> SystemInfo::sysctlString(const std::string& name) {
    if (name == "machdep.cpu.brand_string") return cpuinfoField("model name");
    if (name == "hw.model") {
        if (auto v = firstLine("/sys/firmware/devicetree/base/model")) return v;
        if (auto v = firstLine("/sys/devices/virtual/dmi/id/product_name")) return v;
        return cpuinfoField("Model");
    }
    return std::nullopt;
}

std::string SystemInfo::chipField(const std::function<std::optional<std::string>(const std::string&)>& lookup) {
    if (auto v = lookup("machdep.cpu.brand_string")) return *v;
    if (auto v = lookup("hw.model")) return *v;
    return "UnknownChip";
}

std::string SystemInfo::formatByteCount(std::uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    // Whole kilobytes, one decimal for megabytes, two above; trailing zeros dropped.
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string out = text;
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    return out + " " + units[unit];
}

std::string SystemInfo::summary() {
    struct utsname u {};
    std::string os = "Unknown";
    if (::uname(&u) == 0) os = std::string(u.sysname) + " " + u.release;
    const long active = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long total = ::sysconf(_SC_NPROCESSORS_CONF);
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t memory = pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
    const char* arch = isAppleSilicon ? "arm64" : "x86_64";
    // No translation layer runs these builds.
    return os + ", arch=" + arch + ", chip=" + chipField(&SystemInfo::sysctlString) + ", cores=" +
           std::to_string(active) + "/" + std::to_string(total) + ", mem=" + formatByteCount(memory) +
           ", rosetta=false";
}

void SystemInfo::logOnce(const AppLogger& logger) { SystemInfoReporter::shared().logIfNeeded(logger); }

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() { return statusBytes("VmRSS"); }
std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() { return statusBytes("VmHWM"); }

SystemInfoReporter& SystemInfoReporter::shared() {
    static SystemInfoReporter reporter;
    return reporter;
}

bool SystemInfoReporter::logIfNeeded(const AppLogger& logger) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (didLog_) return false;
    didLog_ = true;
    logger.info("Host environment: " + SystemInfo::summary());
    return true;
}

}  // namespace vocalith
