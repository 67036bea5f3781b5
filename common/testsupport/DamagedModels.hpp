#pragma once
// The damaged copies of a family's stand-in models (tools/testmodels/damaged_variants.py), as the
// table-driven damage tests walk them.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::testsupport {

struct DamagedModel {
    std::string name;     // "<entry>-<variant>"
    std::string entry;    // which stand-in and output was damaged
    std::string variant;  // "zero-batch", "float16", "nan", "metadata-output_dim", ...
    std::filesystem::path path;  // the damaged folder (or file)
    bool validExport = false;    // still a valid export: the engine must give the right result
    std::string output;          // the output (or weight tensor) the entry damages
};

// Every damaged copy of `family`, in the generator's order. Empty when the family has none.
std::vector<DamagedModel> damagedModels(const std::string& family);

// The damage that renames an output in the graph, as another export names it.
bool isRenamedOutput(const DamagedModel& damaged);
// Whether `message` is the load-time refusal of that renamed output: it names the output (in
// double quotes) as missing.
bool namesMissingOutput(const DamagedModel& damaged, std::string_view message);

// The JSON file a "json-deep-<file>" or "json-repeated-<file>" copy damages (its base name, as the
// readers' errors give it); empty for every other copy.
std::string damagedJsonFile(const DamagedModel& damaged);
// Whether `message` is a refusal of that file for what was done to it: it names the file, and says
// that it nests too deep or gives a key twice.
bool refusesDamagedJson(const DamagedModel& damaged, std::string_view message);

}  // namespace tavro::testsupport
