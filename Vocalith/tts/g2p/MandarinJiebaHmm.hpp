#pragma once
// Cuts a run of Han characters into words: each character is tagged begin, middle, end or single by
// the most probable path (Viterbi over log probabilities), and the tags become words.
#include <string>
#include <vector>

#include "tts/g2p/MandarinJiebaHmmTables.hpp"

namespace vocalith {

class MandarinJiebaHmm {
public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}

    // The words of the text, in order; joined they give the text back.
    std::vector<std::string> segment(const std::string& text) const;

    const MandarinJiebaHmmTables& tables() const { return tables_; }

private:
    MandarinJiebaHmmTables tables_;
};

}  // namespace vocalith
