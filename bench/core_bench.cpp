// Cutting a 1,000,000-character document with and without 10,000 limit keys, parsing a 2 MB
// result page (ordinary and hostile), and scoring a piece against long passages.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "orvanta/core/document/check_units.h"
#include "orvanta/core/engine/result_page.h"
#include "orvanta/core/engine/scoring.h"

namespace orvanta {
namespace {

WString RandomChinese(std::mt19937& random, std::size_t n) {
    WString s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char16_t>(0x4E00 + random() % 3000));
    return s;
}

// 2,000 paragraphs of 500 characters.
const ParagraphMap& Document() {
    static const ParagraphMap paragraphs = [] {
        std::mt19937 random(1);
        ParagraphMap map;
        for (int i = 0; i < 2000; ++i) map.emplace(RandomChinese(random, 500), i + 1);
        return map;
    }();
    return paragraphs;
}

std::vector<WString> Keys(std::size_t count) {
    std::mt19937 random(2);
    std::vector<WString> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back(RandomChinese(random, 3 + random() % 4));
    return keys;
}

void BM_CutDocument(benchmark::State& state) {
    LimitKeyList keys;
    keys.Add(Keys(static_cast<std::size_t>(state.range(0))));
    std::int64_t pieces = 0;
    for (auto _ : state) {
        CheckUnitList units;
        std::int32_t total = 0;
        FillCheckUnitList(Document(), units, total, keys);
        pieces = total;
        benchmark::DoNotOptimize(units);
    }
    state.counters["pieces"] = static_cast<double>(pieces);
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_CutDocument)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

// What a key-by-key search costs, on a 10,000-character slice: multiply by 100 for the
// whole document.
void BM_KeyByKeySearchOnTenThousandCharacters(benchmark::State& state) {
    const std::vector<WString> keys = Keys(10000);
    std::vector<WString> pieces;
    std::int32_t total = 0;
    LimitKeyList none;
    int n = 0;
    for (const auto& [text, number] : Document()) {
        SplitParagraph(text, pieces, total, none);
        if (++n == 20) break;
    }
    for (auto _ : state) {
        int hits = 0;
        for (const WString& piece : pieces) {
            for (const WString& key : keys) {
                if (piece.find(key) != WString::npos) {
                    ++hits;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_KeyByKeySearchOnTenThousandCharacters)->Unit(benchmark::kMillisecond);

void BM_BuildLimitKeys(benchmark::State& state) {
    const std::vector<WString> keys = Keys(10000);
    for (auto _ : state) {
        LimitKeyList list;
        list.Add(keys);
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_BuildLimitKeys)->Unit(benchmark::kMillisecond);

std::string WritePage(const std::string& name, const std::string& content) {
    const std::string path = "/tmp/orvanta-bench-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// About 2 MB: result blocks with highlighted Chinese passages, as a real page has them.
std::string ResultPage() {
    std::mt19937 random(3);
    std::string page = "<html><head><title>百度搜索</title></head><body>";
    while (page.size() < (2u << 20)) {
        page += "<div class=\"result c-container\"><h3><a href=\"http://example.com/";
        page += std::to_string(random());
        page += "\">标题</a></h3><div class=\"c-abstract\">";
        page += WideToUtf8(RandomChinese(random, 40));
        page += "<em>" + WideToUtf8(RandomChinese(random, 10 + random() % 30)) + "</em>";
        page += WideToUtf8(RandomChinese(random, 60)) + "</div></div>\n";
    }
    return page + "</body></html>";
}

void BM_ParseResultPage(benchmark::State& state) {
    const std::string content = state.range(0) == 0 ? ResultPage() : [] {
        // Hostile: 2 MB of opening marks and nothing that closes them.
        std::string page = "<p>";
        while (page.size() < (2u << 20)) page += "<em>";
        return page;
    }();
    const std::string path = WritePage(std::to_string(state.range(0)), content);
    for (auto _ : state) {
        MatchList matches;
        benchmark::DoNotOptimize(ParseResultPage(path, matches, u"verify.example"));
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(content.size()));
}
BENCHMARK(BM_ParseResultPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The highlight scan searching the text afresh at each step, on hostile pages of 16 KB and
// 64 KB: the cost grows with the square of the page, where LongestHighlight stays linear.
WString StraightScan(const WString& page) {
    long long open = 0, close = 0;
    std::size_t best = 0;
    for (;;) {
        const std::size_t o = page.find(u"<em>", static_cast<std::size_t>(open + 1));
        const std::size_t c = page.find(u"</em>", static_cast<std::size_t>(close + 1));
        open = o == WString::npos ? -1 : static_cast<long long>(o);
        close = c == WString::npos ? -1 : static_cast<long long>(c);
        if (open < 0) break;
        if (close - open - 4 > static_cast<long long>(best)) best = close - open - 4;
    }
    return WString(best, u'x');
}

WString HostilePage(std::size_t bytes) {
    WString page = u"<p>";
    while (page.size() < bytes) page += u"<em>";
    return page;
}

void BM_HighlightScanHostile(benchmark::State& state) {
    const WString page = HostilePage(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(LongestHighlight(page));
}
BENCHMARK(BM_HighlightScanHostile)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMicrosecond);

void BM_StraightScanHostile(benchmark::State& state) {
    const WString page = HostilePage(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(StraightScan(page));
}
BENCHMARK(BM_StraightScanHostile)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMicrosecond);

void BM_ScorePiece(benchmark::State& state) {
    std::mt19937 random(4);
    const WString piece = RandomChinese(random, 38);
    // state.range(0) UTF-8 bytes of Chinese passage, three bytes a character.
    const MatchList passages{RandomChinese(random, static_cast<std::size_t>(state.range(0)) / 3)};
    for (auto _ : state) benchmark::DoNotOptimize(ScorePiece(piece, passages));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScorePiece)->Arg(100 * 1024)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_EditDistance76Bytes(benchmark::State& state) {
    std::mt19937 random(5);
    std::string piece(76, ' ');
    for (char& c : piece) c = static_cast<char>(random());
    std::string passage(static_cast<std::size_t>(state.range(0)), ' ');
    for (char& c : passage) c = static_cast<char>(random());
    for (auto _ : state) benchmark::DoNotOptimize(EditDistance(piece, passage));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EditDistance76Bytes)->Arg(100 * 1024)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvanta
