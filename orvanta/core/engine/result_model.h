// The result model the check engine fills and the report step reads.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "common/text.h"

namespace orvanta {

using UnitSimilarityList = std::vector<float>;
using FlaggedUnitList = std::vector<std::int32_t>;  // ascending zero-based unit positions
using SimilarSourceMap = std::map<WString, float>;  // ordinal key order

// The result of one comparison in one value: what the report and the summaries read.
struct ResultModel {
    UnitSimilarityList unitSimilarities;
    FlaggedUnitList flaggedUnits;
    SimilarSourceMap similarSources;
    void Clear() {
        unitSimilarities.clear();
        flaggedUnits.clear();
        similarSources.clear();
    }
};

// Mean of the values in float; with saturate, 1.0 at the first value >= 0.7 (as a double).
// An empty list gives 0.0.
float AverageSimilarity(const std::vector<float>& values, bool saturate);

}  // namespace orvanta
