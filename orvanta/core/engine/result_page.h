// The verdict on one saved search result page and the longest highlighted passage on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace orvanta {

enum class PageKind : std::int32_t {
    PageUnreadable = 0,    // the page file cannot be opened
    PageVerification = 1,  // the verification-code page
    PageUsable = 2,        // a result page, a page without results, or an ignored kind
    PageUnexpected = 3,    // nothing collected and no sign of a result page
};

// Highlighted passages collected for one piece, in the order found.
using MatchList = std::vector<WString>;

// The result a passage was found in: the title and address of its result block's title link.
// Either may be empty when the block has none.
struct MatchSource {
    WString title;  // markup removed, character references decoded, at most kMaxTitleLength
    WString url;    // as the link gives it, references decoded; not necessarily http(s);
                    // empty when longer than kMaxAddressLength
    bool operator==(const MatchSource&) const = default;
};
// One entry per passage in a MatchList, in the same order.
using MatchSourceList = std::vector<MatchSource>;
constexpr std::size_t kMaxTitleLength = 200;
// Far beyond any real result's address: a link this long names no address to show.
constexpr std::size_t kMaxAddressLength = 4096;

// Only this much of a page file is read; a real result page is a small fraction of it, and
// the bound keeps a runaway or hostile download from exhausting memory.
constexpr std::size_t kMaxPageBytes = 32u << 20;

// Reads the page file (UTF-8 in 65,536-byte blocks, decoded as one stream; a block's text
// ends at its first zero byte) and classifies it; may append the longest highlighted passage
// to `matches`. verifyHostName is the verification host's page marker.
PageKind ParseResultPage(const std::string& path, MatchList& matches, WStringView verifyHostName);
// The same, also appending the passage's result block to `sources` (which may be null)
// whenever a passage is appended to `matches`.
PageKind ParseResultPage(const std::string& path, MatchList& matches, MatchSourceList* sources,
                         WStringView verifyHostName);

// The same over the page's bytes as they arrived, without a file.
PageKind ParseResultPageBytes(std::string_view bytes, MatchList& matches, MatchSourceList* sources,
                              WStringView verifyHostName);

// The same verdict over a page already decoded.
PageKind ClassifyPageText(WStringView page, MatchList& matches, WStringView verifyHostName,
                          MatchSourceList* sources = nullptr);

// The longest "<em>...</em>" passage by the scan of the result page (empty when none); one
// pass over the page whatever the number of marks.
WString LongestHighlight(WStringView page, std::size_t* start = nullptr);

// The title link of the result block that holds position `at` of the page: the block opens
// with an element whose class begins with "result" and runs to the next such block; its title
// is the first link after its "<h3". Empty when `at` lies in no block or the block has no link.
MatchSource ResultBlockSource(WStringView page, std::size_t at);

// Markup removed (an inline element such as <em> joins its text to its neighbours, any
// other tag separates), character references decoded, runs of white space made one blank and
// trimmed; at most `limit` characters.
WString PlainTextOfMarkup(WStringView html, std::size_t limit);

}  // namespace orvanta
