// Query side of the matching: how a query becomes full-text expressions, and how a candidate
// passage is compared with the query to find the stretch that the result page highlights.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::searchd {

// An FTS5 string literal: the text in double quotes, inner quotes doubled. Whatever the text
// holds (operators, column filters, parentheses) it stays one phrase, so a query can never
// change what the expression means.
std::string QuoteFtsPhrase(std::u32string_view text);

// The whole query as one phrase (matches passages that contain it verbatim).
std::string ExactExpression(std::u32string_view query);
// Overlapping sub-phrases of the query joined with OR, so that passages sharing long stretches
// with the query are found although some characters were changed, inserted or left out.
// Empty when the query is shorter than one sub-phrase.
inline constexpr std::size_t kSubPhraseChars = 5;
inline constexpr std::size_t kSubPhraseStep = 2;
std::string FuzzyExpression(std::u32string_view query);

// Folding applied on both sides before comparing: ASCII and full-width Latin letters fold to
// lower case, full-width digits and letters to their ASCII forms.
char32_t FoldForMatch(char32_t c);

// The best local alignment of the query inside a passage (match +2, substitution, insertion
// and deletion -1 each). passageBegin/End delimit the highlighted stretch of the passage;
// score is 0 when nothing matches. longestRun is the longest exact common stretch inside it.
struct Alignment {
    int score = 0;
    std::size_t passageBegin = 0;
    std::size_t passageEnd = 0;
    std::size_t queryBegin = 0;
    std::size_t queryEnd = 0;
    std::size_t longestRun = 0;
};
// `scratch` is reused between calls to avoid allocations.
Alignment AlignQuery(std::u32string_view query, std::u32string_view passage,
                     std::vector<int>* scratch = nullptr);

}  // namespace orvanta::searchd
