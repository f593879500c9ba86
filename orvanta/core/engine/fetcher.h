// The page fetcher: one HTTP GET into a file, and the retrying fetch of a result page.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "orvanta/core/engine/download.h"
#include "orvanta/core/engine/result_page.h"

namespace orvanta {

// DownloadPage, and a verification page runs the episode before the call returns.
DownloadOutcome DownloadUrl(const std::string& url, const std::string& path, FetchContext& context);
// The same, true when the URL was opened, false when the file or the URL could not be.
bool DownloadUrlToFile(const std::string& url, const std::string& path, FetchContext& context);

// Fetches and parses until the page is usable, with the three trouble notices. Leaves early,
// returning PageUnreadable with `abandoned` set, when the run is stopped before a retry, or
// with `fileError` set when the page file cannot be written.
// `sources` (may be null) gets the result block of every passage added to `matches`.
PageKind FetchResultPage(const std::string& path, const std::string& url, MatchList& matches,
                         FetchContext& context, MatchSourceList* sources = nullptr);

}  // namespace orvanta
