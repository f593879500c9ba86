// The HTML pages of the service. They carry the markers the checker classifies pages by:
// "百度搜索" on a result page, "抱歉，没有找到与" and "检查输入是否正确" on a page without
// results, and the verification host name, "verifycode" and "encodeURIComponent" on the
// verification page. Every corpus or query text is escaped; the only markup inside an
// abstract is the one <em></em> pair around the matching stretch.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::searchd {

struct ResultItem {
    std::string title;  // UTF-8
    std::string url;    // the document's address: a web address or its path in the corpus
    std::u32string passage;
    std::size_t highlightBegin = 0;  // [begin, end) of passage; empty = no highlight
    std::size_t highlightEnd = 0;
};

struct ResultPage {
    std::u32string query;           // as typed (cleaned)
    std::u32string ignoredTail;     // the part past the matching limit, shown as ignored
    std::vector<ResultItem> items;  // this page's results, best first
    std::size_t total = 0;          // all results of the query
    int pn = 0;
    int rn = 10;
};
std::string RenderResultPage(const ResultPage& page);

// `note` is an optional extra line (for example that the query was too short).
std::string RenderNoResultPage(std::u32string_view query, std::u32string_view note);

std::string RenderHomePage();
std::string RenderNotFoundPage();

// The verification form. Every value must consist of characters that need neither HTML nor
// URL escaping ([A-Za-z0-9%._:/-]): the checker reads them up to the tag's end and puts them
// into the submission address verbatim.
struct VerificationPage {
    std::string hostName;  // the verification host name shown on the page
    std::string action;    // absolute address of the submission
    std::string imageUrl;  // absolute address of the code image
    std::string url;       // the original query, strictly percent-encoded
    std::string vcode;
    std::string id;
    std::string di;
    bool retry = false;  // the previous code was wrong
};
std::string RenderVerificationPage(const VerificationPage& page);
bool IsSafeFormValue(std::string_view value);

// The abstract: the passage (or a window of it around the highlight) with the highlight in
// one <em></em> pair. Exposed for tests.
std::string RenderAbstract(const ResultItem& item);

}  // namespace orvanta::searchd
