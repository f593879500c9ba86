// The result model the check engine fills and the report step reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "common/text.h"
#include "orvanta/core/document/check_units.h"
#include "orvanta/core/engine/result_page.h"

namespace orvanta {

// The comparison's thresholds. They are compared as written: a float similarity against the
// double 0.7, so a float that rounds to just under 0.7 does not reach it.
constexpr double kFlagThreshold = 0.7;           // a piece ends its unit; a unit is flagged
constexpr float kCopiedPassageScore = 0.9f;      // a passage this close makes its piece 1.0
constexpr double kListedSourceThreshold = 0.01;  // a piece above it is listed as a source
// Pieces this short are not queried and are left out of their unit's figure: they are too
// short for a search to say anything about them.
constexpr std::size_t kShortPieceLength = 5;

using UnitSimilarityList = std::vector<float>;
using FlaggedUnitList = std::vector<std::int32_t>;  // ascending zero-based unit positions
using SimilarSourceMap = std::map<WString, float>;  // ordinal key order

// What a piece keeps of the passage it was scored against: enough to show it in the report.
// Every piece keeps one, so a hostile page's megabytes of highlight must not stay with each.
constexpr std::size_t kMaxKeptPassageLength = 1024;

// One queried piece: what it scored and against which passage of which result.
struct PieceScore {
    std::int32_t unit = 0;   // position in the check unit list
    std::int32_t piece = 0;  // position among the unit's pieces
    float similarity = 0.0f;
    WString passage;     // the best passage's start (empty when the page gave none)
    MatchSource source;  // the result block it came from
};

// The result of one comparison in one value: what the report and the summaries read.
struct ResultModel {
    UnitSimilarityList unitSimilarities;
    FlaggedUnitList flaggedUnits;
    SimilarSourceMap similarSources;
    std::vector<PieceScore> pieceScores;  // every queried piece, in the order scored
    void Clear() {
        unitSimilarities.clear();
        flaggedUnits.clear();
        similarSources.clear();
        pieceScores.clear();
    }
};

// Mean of the values in float; with saturate, 1.0 at the first value reaching kFlagThreshold.
// An empty list gives 0.0.
float AverageSimilarity(const std::vector<float>& values, bool saturate);

// A unit whose pieces are all kShortPieceLength characters or fewer (a short heading) is too
// short to check: nothing of it is queried, its similarity is 0, it is never flagged and it
// stays out of every mean.
bool TooShortToCheck(const CheckUnit& unit);

// The overall similarity: the plain mean of the checked units' similarities, each unit
// weighing the same; 0.0 when no unit can be checked. `units` null: every unit counts.
float OverallSimilarity(const UnitSimilarityList& similarities, const CheckUnitList* units);
// How many units of the list are too short to check.
std::int32_t CountTooShortUnits(const CheckUnitList& units);

}  // namespace orvanta
