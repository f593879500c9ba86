// The result model the check engine fills and the report step reads.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "common/text.h"
#include "orvanta/workflow/notices.h"

namespace orvanta {

using UnitSimilarityList = std::vector<float>;
// FlaggedUnitList (ascending zero-based unit positions) is declared with RunState.
using SimilarSourceMap = std::map<WString, float>;  // ordinal key order

struct ResultModel {
    UnitSimilarityList unitSimilarities;
    SimilarSourceMap similarSources;
    void Clear() {
        unitSimilarities.clear();
        similarSources.clear();
    }
};

// Mean of the values in float; with saturate, 1.0 at the first value >= 0.7 (as a double).
// An empty list gives 0.0.
float AverageSimilarity(const std::vector<float>& values, bool saturate);

}  // namespace orvanta
