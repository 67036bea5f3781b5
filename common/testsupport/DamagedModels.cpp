#include "testsupport/DamagedModels.hpp"

#include <fstream>
#include <sstream>

#include "testsupport/TestPaths.hpp"

namespace tavro::testsupport {

std::vector<DamagedModel> damagedModels(const std::string& family) {
    const auto root = std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "damaged" / family;
    std::ifstream in(root / "variants.tsv");
    std::vector<DamagedModel> out;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
        if (fields.size() != 5) continue;
        out.push_back({fields[0], fields[1], fields[2], root / fields[3], fields[4] == "1"});
    }
    return out;
}

}  // namespace tavro::testsupport
