#include "tts/g2p/MandarinBertTokenizer.hpp"

#include <algorithm>
#include <limits>

#include "runtime/StringUtils.hpp"
#include "tts/g2p/MandarinText.hpp"

namespace vocalith {

MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab)
    : vocab_(std::move(vocab)) {
    const auto id = [this](const char* token) {
        const auto it = vocab_.find(token);
        if (it == vocab_.end()) throw LoadError::missingSpecialToken(token);
        return it->second;
    };
    clsId_ = id("[CLS]");
    sepId_ = id("[SEP]");
    padId_ = id("[PAD]");
    unkId_ = id("[UNK]");
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabURL) {
    const auto bytes = mandarintext::readFile(vocabURL);
    const std::string text(bytes.begin(), bytes.end());
    if (!StringUtils::isValidUtf8(text))
        throw std::runtime_error("The file " + vocabURL.filename().string() +
                                 " couldn't be opened because it isn't in the correct format.");
    std::unordered_map<std::string, std::int32_t> vocab;
    std::size_t begin = 0;
    std::int64_t index = 0;
    while (true) {
        const std::size_t end = text.find('\n', begin);
        const bool last = end == std::string::npos;
        std::string piece = text.substr(begin, last ? std::string::npos : end - begin);
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        if (!(last && piece.empty())) {
            if (index > std::numeric_limits<std::int32_t>::max()) break;
            vocab[piece] = static_cast<std::int32_t>(index);
        }
        if (last) break;
        begin = end + 1;
        ++index;
    }
    return MandarinBertTokenizer(std::move(vocab));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars,
                                                             int maxLength) const {
    const std::size_t length = static_cast<std::size_t>(std::max(maxLength, 2));
    const std::size_t kept = std::min(chars.size(), length - 2);
    Encoded e;
    e.inputIds.reserve(length);
    e.inputIds.push_back(clsId_);
    for (std::size_t k = 0; k < kept; ++k) {
        e.tokenPositionForChar.push_back(static_cast<int>(k + 1));
        const auto it = vocab_.find(chars[k]);
        e.inputIds.push_back(it == vocab_.end() ? unkId_ : it->second);
    }
    e.inputIds.push_back(sepId_);
    e.attentionMask.assign(e.inputIds.size(), 1);
    e.inputIds.resize(length, padId_);
    e.attentionMask.resize(length, 0);
    e.tokenTypeIds.assign(length, 0);
    return e;
}

}  // namespace vocalith
