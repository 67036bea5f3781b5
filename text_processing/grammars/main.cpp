// Builds the grammars of one language (chosen when the builder is compiled) and writes them as
// gzip-compressed OpenFST binaries into the output folder: <code>_classify.fst.gz and so on.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Languages.hpp"

#ifndef TP_GRAMMAR_LANGUAGE
#error "TP_GRAMMAR_LANGUAGE names the language function, TP_GRAMMAR_CODE its code"
#endif

namespace g = text_processing::grammars;

namespace {

// Written beside and then renamed, so that an interrupted build never leaves half a file.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::path tmp = path;
  tmp += ".partial";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <output folder>\n";
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::string code = TP_GRAMMAR_CODE;
    g::LanguageGrammars grammars = g::TP_GRAMMAR_LANGUAGE();
    grammars.verbalize = g::shared_prefixes(std::move(grammars.verbalize));
    std::vector<std::pair<std::string, const g::Rule*>> items{{code + "_classify", &grammars.classify},
                                                             {code + "_verbalize", &grammars.verbalize}};
    if (grammars.post) items.emplace_back(code + "_postprocess", &*grammars.post);
    for (const auto& [id, rule] : items) {
      const std::string name = id + ".fst";
      const std::string gz = g::to_gz(*rule, name);
      write_file(dir / (name + ".gz"), gz);
      std::cout << name << ": " << rule->NumStates() << " states, " << gz.size() << " bytes\n";
    }
  } catch (const std::exception& e) {
    std::cerr << argv[0] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
