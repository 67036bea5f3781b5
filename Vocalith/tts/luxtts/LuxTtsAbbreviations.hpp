#pragma once
// Abbreviations, dotted initials and roman numerals of English text read in their context, for the
// LuxTTS normalizer: a title before a name, a street's word after one, feet after a number, and an
// abbreviation's full stop kept only where it may end the sentence, so that no point of the written
// form is said or left inside a word's phonemes.
#include <string>

namespace vocalith::luxtts_abbreviations {

// Two abbreviations read together by the shared English front end, before the table reads either
// alone: a name's suffix before a street's word ("King Jr. Blvd."), the meridiems of a range of
// hours ("9 a.m.-5 p.m.").
std::string readAbbreviationPairs(const std::string& text);
// The abbreviations of the table (LuxTtsEnglishWords.hpp) expanded where their context says.
std::u32string expand(const std::u32string& text);
// Dotted initials as capitals: "U.S." US, "a.m." AM, "e.g." EG; the initial before the rest of a
// name keeps no stop ("John F. Kennedy").
std::u32string mergeInitials(const std::u32string& text);
// Abbreviations outside the table ("Prof. Adams", "Ms. Lee", "Fifth Ave. and", "approx. 5") read
// by the shared English front end where it knows them.
std::string readOtherAbbreviations(const std::string& text);
// Roman numerals that a writer means as numbers ("Louis XIV", "Chapter XII", "the XIX century")
// read by the shared English front end; other capitals stay.
std::string readRomanNumerals(const std::string& text);
// Numbers whose reading the words around them give ("Call 911", "Emergency: 112") and numbers with
// a unit's sign after them ("8,849 m") read by the shared English front end.
std::string readNumbersInContext(const std::string& text);

}  // namespace vocalith::luxtts_abbreviations
