#include "recognizers/RecognizerModelLoading.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "asr/ASRError.hpp"
#include "coreml/MLFeatureProvider.hpp"

namespace vocalith::recognizers {

namespace fs = std::filesystem;
using platform::coreml::MLModel;

std::shared_ptr<MLModel> loadRecognizerModel(const std::string& family, const std::string& name,
                                             const fs::path& folder,
                                             const platform::coreml::MLModelConfiguration& config) {
    const fs::path compiled = folder / (name + ".mlmodelc");
    std::error_code ec;
    if (fs::exists(compiled, ec)) return MLModel::load(compiled, config);
    const fs::path package = folder / (name + ".mlpackage");
    if (fs::exists(package, ec)) {
        const fs::path built = MLModel::compileModel(package);
        // The compiled copy is not kept: load it, then remove its temporary folder.
        struct Cleanup {
            fs::path dir;
            ~Cleanup() {
                std::error_code ignored;
                fs::remove_all(dir, ignored);
            }
        } cleanup{built.parent_path()};
        return MLModel::load(built, config);
    }
    throw ASRError::processingFailed(family + " model not found: " + name);
}

std::map<int, std::string> loadRecognizerVocabulary(const fs::path& folder) {
    const fs::path path = folder / "vocab.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "cannot read " + path.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + path.string());
    const auto parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
    std::map<int, std::string> vocab;
    if (parsed.is_array() && std::all_of(parsed.begin(), parsed.end(), [](const auto& v) { return v.is_string(); })) {
        for (std::size_t i = 0; i < parsed.size(); ++i) vocab[static_cast<int>(i)] = parsed[i].template get<std::string>();
        return vocab;
    }
    if (parsed.is_object() &&
        std::all_of(parsed.begin(), parsed.end(), [](const auto& v) { return v.is_string(); })) {
        for (const auto& [key, value] : parsed.items()) {
            std::string_view k = key;
            if (!k.empty() && k.front() == '+') k.remove_prefix(1);
            int id = 0;
            const auto [end, err] = std::from_chars(k.data(), k.data() + k.size(), id);
            if (k.empty() || err != std::errc() || end != k.data() + k.size()) continue;
            vocab[id] = value.template get<std::string>();
        }
        return vocab;
    }
    throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
}

platform::coreml::MLMultiArrayPtr requireArrayOutput(const platform::coreml::MLFeatureProvider& output,
                                                     const std::string& name, const std::string& model) {
    const auto value = output.featureValue(name);
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(model + " produced no `" + name + "`");
    return value->multiArrayValue();
}

void requireDimension(const platform::coreml::MLMultiArray& array, std::size_t rank, std::size_t dim,
                      std::int64_t atLeast, const std::string& model, const std::string& name) {
    const auto& shape = array.shape();
    if (shape.size() < rank || shape[dim] < atLeast) {
        throw ASRError::processingFailed(model + " produced `" + name + "` of shape " +
                                         platform::coreml::shapeText(shape) + ", expected dimension " +
                                         std::to_string(dim) + " of at least " + std::to_string(atLeast));
    }
}

std::string joinPieces(const std::string& pieces) {
    static const std::string marker = "\u2581";
    std::string text;
    text.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size();) {
        if (pieces.compare(i, marker.size(), marker) == 0) {
            text += ' ';
            i += marker.size();
        } else {
            text += pieces[i++];
        }
    }
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace vocalith::recognizers
