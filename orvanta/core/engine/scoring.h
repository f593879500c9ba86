// Similarity of a search piece to the passages the search engine highlighted.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/text.h"
#include "orvanta/core/engine/result_model.h"
#include "orvanta/core/engine/result_page.h"

namespace orvanta {

// Pieces are compared on their first 38 characters.
constexpr std::size_t kScoredPieceLength = 38;

// The piece's similarity: 1.0 as soon as a passage reaches 0.9, otherwise the mean over the
// passages; 0.0 when there is none. Texts are compared as GBK bytes.
// `best` (may be null) receives the position of the passage that scored highest (the first to
// reach kCopiedPassageScore wins); it is left alone when the list is empty.
float ScorePiece(WStringView piece, const MatchList& matches, std::size_t* best = nullptr);

// 1 - distance / longer length, in 0..1; two empty strings give 0.0.
float TextSimilarity(std::string_view a, std::string_view b);
// A failed conversion on either side counts as missing and scores 0.0.
float TextSimilarity(const GbkResult& a, const GbkResult& b);

// Exact Levenshtein distance between raw byte strings, in memory linear in the shorter one.
int EditDistance(const char* s, std::size_t ls, const char* t, std::size_t lt);
inline int EditDistance(std::string_view s, std::string_view t) {
    return EditDistance(s.data(), s.size(), t.data(), t.size());
}

}  // namespace orvanta
