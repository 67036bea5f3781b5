#include "vocabulary/ARPALanguageModel.hpp"

#include <locale.h>
#include <unistd.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "runtime/AppLogger.hpp"
#include "runtime/StringUtils.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/Trim.hpp"

namespace vocalith {

namespace {

const AppLogger& arpaLogger() {
    static const AppLogger instance("ARPALanguageModel");
    return instance;
}

bool validUtf8(const std::string& bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

bool isTrimmable(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads a file in chunks and hands out its lines; a line that is not UTF-8 comes back marked.
class ARPALineReader {
public:
    struct Line {
        std::string text;
        bool validUtf8 = true;
    };

    // Through the one opener: a folder, a pipe or a device in the file's place is refused at once.
    explicit ARPALineReader(const std::string& path) {
        try {
            fd_ = tavro::openInputFile(path, tavro::input_kind::model).release();
        } catch (const tavro::InputFileError& e) {
            if (e.reason() != tavro::InputFileError::Reason::cannotOpen) openFailure_ = e.detail();
        }
    }
    ~ARPALineReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    ARPALineReader(const ARPALineReader&) = delete;
    ARPALineReader& operator=(const ARPALineReader&) = delete;
    bool isOpen() const { return fd_ >= 0; }
    const std::string& openFailure() const { return openFailure_; }

    std::optional<Line> readLine() {
        while (true) {
            const auto newline = buffer_.find('\n', std::max(start_, scanned_));
            if (newline != std::string::npos) {
                // Lines are taken from the front of what was read: the rest moves once per read,
                // not once per line.
                std::string raw = buffer_.substr(start_, newline - start_);
                start_ = newline + 1;
                return makeLine(raw);
            }
            buffer_.erase(0, start_);
            start_ = 0;
            scanned_ = buffer_.size();
            if (eof_) {
                if (buffer_.empty()) return std::nullopt;
                std::string raw = std::move(buffer_);
                buffer_.clear();
                scanned_ = 0;
                return makeLine(raw);
            }
            char chunk[chunkSize];
            const ssize_t n = ::read(fd_, chunk, chunkSize);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                eof_ = true;
            else
                buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    static Line makeLine(const std::string& raw) {
        if (!validUtf8(raw)) return Line{raw, false};
        return Line{std::string(tavro::trimmedWhiteSpace(raw)), true};
    }

    static constexpr std::size_t chunkSize = 65536;
    int fd_ = -1;
    std::string openFailure_;
    std::string buffer_;
    std::size_t start_ = 0;    // where the next line begins
    std::size_t scanned_ = 0;  // no line feed before this
    bool eof_ = false;
};

std::optional<float> parseFloat(const std::string& text) {
    if (text.empty() || isTrimmable(static_cast<unsigned char>(text.front()))) return std::nullopt;
    static const locale_t posix = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    const float value = posix ? ::strtof_l(text.c_str(), &end, posix) : std::strtof(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return value;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

float backoffOf(const std::vector<std::string>& fields, std::size_t index) {
    if (fields.size() <= index) return 0.0f;
    return parseFloat(fields[index]).value_or(0.0f) * ARPALanguageModel::log10ToNat;
}

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& url) {
    ARPALineReader reader(url.string());
    if (!reader.isOpen()) throw ARPAError::cannotOpen(url.string(), reader.openFailure());
    ARPALanguageModel model;
    std::string section;
    while (auto next = reader.readLine()) {
        if (!next->validUtf8) {
            arpaLogger().warning("Skipping ARPA line that is not valid UTF-8");
            continue;
        }
        const std::string& line = next->text;
        if (line.empty() || line.rfind("\\data\\", 0) == 0) continue;
        if (line == "\\end\\") break;
        if (line.front() == '\\') {
            section = line;
            continue;
        }
        if (line.rfind("ngram ", 0) == 0) continue;
        std::vector<std::string> fields = splitTabs(line);
        const auto prob = parseFloat(fields[0]);
        if (!prob) {
            arpaLogger().warning("Skipping malformed ARPA line: " + line);
            continue;
        }
        const float logProb = *prob * log10ToNat;
        if (section == "\\1-grams:" && fields.size() >= 2) {
            model.unigrams[fields[1]] = Entry{logProb, backoffOf(fields, 2)};
        } else if (section == "\\2-grams:") {
            if (fields.size() >= 2 && fields[1].find(' ') != std::string::npos) {
                // The standard layout: both words in one field, separated by a space.
                const std::string& words = fields[1];
                const auto space = words.find(' ');
                const std::string prev = words.substr(0, space);
                const std::string word = words.substr(space + 1);
                if (!prev.empty() && !word.empty() && word.find(' ') == std::string::npos)
                    model.bigrams[prev][word] = Entry{logProb, backoffOf(fields, 2)};
            } else if (fields.size() >= 3) {
                model.bigrams[fields[1]][fields[2]] = Entry{logProb, backoffOf(fields, 3)};
            }
        }
    }
    return model;
}

float ARPALanguageModel::score(const std::string& word, const std::optional<std::string>& prev) const {
    if (prev) {
        if (const auto outer = bigrams.find(*prev); outer != bigrams.end()) {
            if (const auto inner = outer->second.find(word); inner != outer->second.end()) return inner->second.logProb;
        }
    }
    float backoff = 0.0f;
    if (prev) {
        if (const auto unigram = unigrams.find(*prev); unigram != unigrams.end()) backoff = unigram->second.backoff;
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram == unigrams.end() ? unkLogProb : unigram->second.logProb);
}

}  // namespace vocalith
