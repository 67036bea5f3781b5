// The hub download of a repository against curl making the same requests, both from one loopback
// hub in this process: the listing and the files of a repository of about 200 MB. Each side runs
// three times in turns into a fresh folder; the best time of each is printed with ours/curl. Also
// the reading of a header block of 50,000 distinct fields against one of 5,000 (per field: linear
// reading keeps the two alike).
//
//   hub_download_bench [megabytes]      (default: 200)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/HTTPHeaderLines.hpp"
#include "foundation/URLRequest.hpp"
#include "hubserver/HubServer.hpp"
#include "models/DownloadConfig.hpp"
#include "models/ModelHub.hpp"
#include "models/Repo.hpp"

namespace fs = std::filesystem;

namespace {

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "hub-download-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void writeBytes(const fs::path& file, std::size_t bytes, unsigned seed) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : block) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('A' + (x >> 16) % 26);
    }
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs argv, waiting for it; true on exit status 0.
bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::uintmax_t folderBytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
}

// Best of five: seconds to read `count` header lines of distinct names as a transfer hands them over.
double headerReading(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back("X-Field-" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n");
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        platform::foundation::HTTPHeaders headers;
        for (const auto& line : lines) {
            auto read = platform::foundation::readHeaderLine(line);
            headers.add(read.name, std::move(read.value));
        }
        if (!headers.value("x-field-0")) throw std::runtime_error("header fields lost");
        best = std::min(best, seconds(start));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    if (megabytes < 4) {
        std::fprintf(stderr, "usage: hub_download_bench [megabytes >= 4]\n");
        return 2;
    }
    try {
        TempFolder work;
        const fs::path fixtures = work.path / "fixtures";
        const fs::path repo = fixtures / "Zorvex" / "fsmn-vad-coreml" / "main";
        // Two bundles the voice-activity repository needs, most of the bytes in one weight file.
        const std::size_t mb = std::size_t(1) << 20;
        writeBytes(repo / "FsmnVad.mlmodelc" / "coremldata.bin", 64, 1);
        writeBytes(repo / "FsmnVad.mlmodelc" / "weights" / "weight.bin", megabytes * mb * 3 / 4, 2);
        writeBytes(repo / "FsmnVadPreprocessor.mlmodelc" / "coremldata.bin", 64, 3);
        writeBytes(repo / "FsmnVadPreprocessor.mlmodelc" / "weights" / "weight.bin", megabytes * mb / 4, 4);
        writeBytes(repo / "README.txt", 100, 5);

        tavro::hubserver::HubServer server(fixtures.string());
        ::setenv("REGISTRY_URL", server.baseURL().c_str(), 1);
        for (const char* t : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) ::unsetenv(t);

        double ours = 1e9;
        double theirs = 1e9;
        std::uintmax_t oursBytes = 0;
        std::uintmax_t theirsBytes = 0;
        for (int round = 0; round < 3; ++round) {
            const fs::path oursDir = work.path / ("ours-" + std::to_string(round));
            server.clearRequests();
            auto start = std::chrono::steady_clock::now();
            vocalith::ModelHub::download(vocalith::Repo::fsmnVad, oursDir);
            ours = std::min(ours, seconds(start));
            oursBytes = folderBytes(oursDir);
            fs::remove_all(oursDir);

            // The same requests, in the same order, through one curl process.
            const fs::path curlDir = work.path / ("curl-" + std::to_string(round));
            std::vector<std::string> args{"curl", "--silent", "--fail", "--create-dirs"};
            std::size_t index = 0;
            for (const auto& request : server.requests()) {
                args.push_back(server.baseURL() + request.target);
                args.push_back("-o");
                args.push_back((curlDir / std::to_string(index++)).string());
            }
            start = std::chrono::steady_clock::now();
            if (!run(args)) {
                std::fprintf(stderr, "curl failed\n");
                return 1;
            }
            theirs = std::min(theirs, seconds(start));
            theirsBytes = folderBytes(curlDir);
            fs::remove_all(curlDir);
        }
        // The listing is in curl's count but not in the repository folder: sizes agree within it.
        if (oursBytes == 0 || theirsBytes < oursBytes || theirsBytes - oursBytes > mb) {
            std::fprintf(stderr, "the two sides fetched different bytes: %ju and %ju\n", oursBytes, theirsBytes);
            return 1;
        }
        std::printf("%-22s %9s %9s %7s %9s\n", "download", "ours s", "curl s", "ratio", "MB");
        std::printf("%-22s %9.3f %9.3f %7.2f %9.1f\n", "hub repository", ours, theirs, ours / theirs,
                    double(oursBytes) / double(mb));
        const double few = headerReading(5000), many = headerReading(50000);
        std::printf("%-22s %9s %9s %7s\n", "header fields", "50000 us", "5000 us", "per field");
        std::printf("%-22s %9.1f %9.1f %7.2f\n", "header block", many * 1e6, few * 1e6, (many / 50000) / (few / 5000));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hub_download_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
