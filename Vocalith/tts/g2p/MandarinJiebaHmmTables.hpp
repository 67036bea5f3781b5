#pragma once
// The numbers of the four-state word-cutting model: start, transition and per-character emission
// log probabilities, read from "jieba_hmm_start.bin" (16 bytes), "jieba_hmm_trans.bin" (64 bytes)
// and "jieba_hmm_emit.bin" (20-byte records: code point, four floats), all little-endian.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace vocalith {

enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };
inline constexpr std::array<JiebaHmmState, 4> allJiebaHmmStates = {JiebaHmmState::begin, JiebaHmmState::middle,
                                                                   JiebaHmmState::end, JiebaHmmState::single};
inline constexpr int rawValue(JiebaHmmState s) { return static_cast<int>(s); }
inline constexpr std::optional<JiebaHmmState> jiebaHmmStateFromRawValue(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<JiebaHmmState>(raw);
}

class MandarinJiebaHmmTables {
public:
    class LoadError : public std::runtime_error {
    public:
        enum class Case { truncated, wrongSize };
        static LoadError truncated(const std::string& label);
        static LoadError wrongSize(const std::string& name, long long expected, long long actual);
        Case errorCase() const { return case_; }

    private:
        LoadError(Case c, const std::string& message) : std::runtime_error(message), case_(c) {}
        Case case_;
    };

    // Stands for each of the four emission values of a character the table lacks.
    static constexpr double unknownCharLogProb = -3.14e38;

    using Row = std::array<double, 4>;
    using Emit = std::unordered_map<std::string, std::vector<double>>;

    MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans, Emit emit);
    // Parses the three files' bytes; throws LoadError.
    MandarinJiebaHmmTables(std::span<const std::uint8_t> startData, std::span<const std::uint8_t> transData,
                           std::span<const std::uint8_t> emitData);

    // Reads the three files in order; a file read error passes on and stops the load.
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

    // The three files' bytes (values narrowed to 32-bit floats, emission records by code point).
    std::tuple<std::vector<std::uint8_t>, std::vector<std::uint8_t>, std::vector<std::uint8_t>> encoded() const;

    const Row& start() const { return start_; }
    const std::array<Row, 4>& trans() const { return trans_; }
    const Emit& emit() const { return emit_; }

    bool operator==(const MandarinJiebaHmmTables&) const = default;

private:
    Row start_{};
    std::array<Row, 4> trans_{};
    Emit emit_;
};

}  // namespace vocalith
