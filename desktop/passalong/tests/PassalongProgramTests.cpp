// The passalong program as the share sheet runs it, under memory limits from too little to start up
// to plenty: it never dies of a signal, every file either arrives or is named on standard error,
// and the status tells whether all of them arrived.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/ProcessDriver.hpp"
#include "testsupport/Sanitizers.hpp"

namespace fs = std::filesystem;

namespace {

using tavro::testsupport::kSanitized;

// A user with no account record: passalong then takes its home from HOME, a folder of the test's.
constexpr uid_t kHomeless = 54321;

struct ShareRun {
    bool signaled = false;
    int status = -1;
    std::vector<std::string> reported;  // stderr lines
    std::string err;
};

class PassalongProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (kSanitized) GTEST_SKIP() << "a sanitizer reserves more address space than the limits leave";
        if (::geteuid() != 0 || ::getpwuid(kHomeless))
            GTEST_SKIP() << "needs root, to share as a user whose inbox lies under HOME";
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        fs::create_directory(dir_.file("shared"));
        fs::create_directory(dir_.file("home"));
        ASSERT_EQ(::chown(dir_.file("home").c_str(), kHomeless, kHomeless), 0);
        for (int i = 0; i < 400; ++i) {
            const std::string path = dir_.file("shared/take " + std::to_string(i) + ".wav");
            std::ofstream(path, std::ios::binary) << std::string(20000 + i, 'a');
            files_.push_back(path);
        }
    }

    std::string inbox() const { return dir_.file("home/Library/Application Support/Tavro/ShareInbox"); }

    // The share, run as the homeless user with its address space limited to `limit` bytes.
    ShareRun share(rlim_t limit) {
        std::error_code ec;
        fs::remove_all(dir_.file("home/Library"), ec);
        const std::string errPath = dir_.file("stderr.txt");
        const std::string program = tavro::testsupport::binPath("passalong");
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& f : files_) argv.push_back(f.data());
        argv.push_back(nullptr);
        const std::string home = "HOME=" + dir_.file("home");
        char* envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Opened before the privileges go: the build tree may lie in a folder the user cannot enter.
        const int exe = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(errFd, STDERR_FILENO);
            const rlimit lim{limit, limit};
            if (::setgroups(0, nullptr) != 0 || ::setgid(kHomeless) != 0 || ::setuid(kHomeless) != 0 ||
                ::setrlimit(RLIMIT_AS, &lim) != 0)
                ::_exit(200);
            ::fexecve(exe, argv.data(), envp);
            ::_exit(201);
        }
        ::close(errFd);
        ::close(exe);
        ShareRun run;
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        run.signaled = WIFSIGNALED(status);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(errPath);
        std::ostringstream text;
        text << in.rdbuf();
        run.err = text.str();
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);) run.reported.push_back(line);
        return run;
    }

    // What arrived: the complete files in the inbox; a partial one fails the test.
    std::vector<std::string> arrived() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(inbox(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            EXPECT_FALSE(name.ends_with(".part")) << name;
            out.push_back(name.substr(name.find("__") + 2));
        }
        return out;
    }

    // Returns whether the program got past loading its libraries.
    bool check(rlim_t limit) {
        SCOPED_TRACE("limit " + std::to_string(limit >> 10) + " KiB");
        const ShareRun run = share(limit);
        EXPECT_FALSE(run.signaled) << run.err;
        EXPECT_NE(run.status, 200);
        // Too little to start at all: the loader's own refusal, while mapping a library or while
        // allocating the first thread's thread-local storage, before the program runs.
        if (run.status == 127 && (run.err.find("error while loading shared libraries") != std::string::npos ||
                                  run.err.rfind("cannot allocate TLS data structures for initial thread", 0) == 0)) {
            EXPECT_TRUE(arrived().empty());
            return false;
        }
        const auto stored = arrived();
        const std::set<std::string> names(stored.begin(), stored.end());
        EXPECT_EQ(names.size(), stored.size());
        std::set<std::string> named;
        for (const auto& line : run.reported) {
            const auto end = line.find(": not delivered: ");
            if (!line.starts_with("passalong: ") || end == std::string::npos) {
                ADD_FAILURE() << "not a report: " << line;
                continue;
            }
            const std::string path = line.substr(11, end - 11);
            EXPECT_TRUE(std::find(files_.begin(), files_.end(), path) != files_.end()) << line;
            EXPECT_EQ(names.count(fs::path(path).filename().string()), 0u) << "reported, yet it arrived: " << line;
            named.insert(path);
        }
        EXPECT_EQ(named.size(), run.reported.size()) << "a file reported twice";
        EXPECT_EQ(stored.size() + named.size(), files_.size()) << "a file neither arrived nor was reported";
        EXPECT_EQ(run.status, named.empty() ? 0 : 1) << run.err;
        return true;
    }

    tavro::testsupport::TempDir dir_;
    std::vector<std::string> files_;
};

TEST_F(PassalongProgram, NeverDiesOfMemoryAndNamesEveryFileThatDidNotArrive) {
    constexpr rlim_t MiB = 1u << 20, step = 128u << 10;
    // Where it starts at all, to 4 MiB, then to a step: just above that point memory runs out at one
    // step of the share or another.
    rlim_t floor = 0;
    for (rlim_t limit = 16 * MiB; !floor && limit <= 96 * MiB; limit += 4 * MiB)
        if (check(limit)) floor = limit;
    ASSERT_NE(floor, 0u) << "never started";
    for (rlim_t low = floor - 4 * MiB; floor - low > step;) {
        const rlim_t mid = low + (floor - low) / 2 / step * step;
        (check(mid) ? floor : low) = mid;
    }
    for (rlim_t above : {step, 4 * step, MiB}) check(floor + above);
    // With room to run, every file arrives: where the workers' copies once failed and the program
    // died of std::bad_alloc or ended with status 0 and most files missing.
    for (rlim_t limit : {65 * MiB, 80 * MiB}) {
        EXPECT_TRUE(check(limit));
        EXPECT_EQ(arrived().size(), files_.size()) << (limit / MiB) << " MiB";
    }
}

}  // namespace
