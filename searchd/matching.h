// Query side of the matching: how a candidate passage is compared with the query to find the
// stretch that the result page highlights.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::searchd {

// Short of the whole query, a result must share a stretch of at least this many characters
// with it.
inline constexpr std::size_t kSubPhraseChars = 5;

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
