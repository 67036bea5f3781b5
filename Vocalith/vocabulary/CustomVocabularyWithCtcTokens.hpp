#pragma once
// A vocabulary whose terms carry their CTC token ids, with the CTC models they were made for.
#include "vocabulary/CtcModels.hpp"
#include "vocabulary/CustomVocabulary.hpp"

namespace vocalith {

struct CustomVocabularyContext::WithCtcTokens {
    CustomVocabularyContext vocab;
    CtcModels models;
};

}  // namespace vocalith
