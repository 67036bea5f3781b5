// The system version numbers, read against the kernel's own release text.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "foundation/ProcessInfo.hpp"

namespace {

TEST(ProcessInfo, MajorAndMinorVersionOfTheRunningSystem) {
    std::ifstream in("/proc/sys/kernel/osrelease");
    std::string release;
    std::getline(in, release);
    ASSERT_FALSE(release.empty());
    const auto dot = release.find('.');
    ASSERT_NE(dot, std::string::npos);
    EXPECT_EQ(platform::foundation::ProcessInfo::operatingSystemMajorVersion(), std::stoi(release.substr(0, dot)));
    EXPECT_EQ(platform::foundation::ProcessInfo::operatingSystemMinorVersion(), std::stoi(release.substr(dot + 1)));
}

}  // namespace
