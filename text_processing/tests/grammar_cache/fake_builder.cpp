// Stands in for a grammar builder in the cache test: writes one small file per grammar it is named
// for and notes each run, so the test can tell a build from a cache hit.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::filesystem::create_directories(argv[1]);
  for (const char* id : {"xx_classify", "xx_verbalize"}) {
    std::ofstream(std::filesystem::path(argv[1]) / (std::string(id) + ".fst.gz")) << id << '\n';
  }
  if (const char* runs = std::getenv("TP_FAKE_BUILDER_RUNS")) std::ofstream(runs, std::ios::app) << "run\n";
  return 0;
}
