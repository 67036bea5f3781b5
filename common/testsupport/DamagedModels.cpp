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
        if (fields.size() == 5) fields.emplace_back();  // a row that damages no named output
        if (fields.size() != 6) continue;
        out.push_back({fields[0], fields[1], fields[2], root / fields[3], fields[4] == "1", fields[5]});
    }
    return out;
}

bool isRenamedOutput(const DamagedModel& damaged) { return damaged.variant == "missing"; }

bool namesMissingOutput(const DamagedModel& damaged, std::string_view message) {
    // "model: output \"x\" is missing", or "output \"x\" or \"y\" is missing" where either serves.
    return !damaged.output.empty() && message.find("\"" + damaged.output + "\"") != std::string_view::npos &&
           message.find("is missing") != std::string_view::npos;
}

std::string damagedJsonFile(const DamagedModel& damaged) {
    for (const std::string_view kind : {"json-deep-", "json-repeated-"})
        if (damaged.variant.rfind(kind, 0) == 0) return damaged.variant.substr(kind.size());
    return {};
}

bool refusesDamagedJson(const DamagedModel& damaged, std::string_view message) {
    const std::string file = damagedJsonFile(damaged);
    // "vocab.json: ...", or for a metadata value: metadata "config": ...
    if (file.empty() || (message.find(file + ": ") == std::string_view::npos &&
                         message.find("\"" + file + "\": ") == std::string_view::npos))
        return false;
    const bool deep = damaged.variant.rfind("json-deep-", 0) == 0;
    return message.find(deep ? "nested more than" : "the key is given twice") != std::string_view::npos;
}

}  // namespace tavro::testsupport
