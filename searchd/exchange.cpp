#include "searchd/exchange.h"

#include <algorithm>
#include <cstdio>

#include "searchd/code_image.h"
#include "searchd/pages.h"
#include "searchd/text_util.h"

namespace orvanta::searchd {

namespace {

// What the title, the search box and the ignored-tail note show of a long query.
constexpr std::size_t kShownQueryChars = 255;
constexpr std::size_t kShownTailChars = 64;
constexpr int kDefaultRn = 10;
constexpr std::size_t kMaxCodeChars = 16;

Answer Html(int status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

std::string LowerTrimmed(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    std::string out(s.substr(b, e - b));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The checker takes any page holding "verifycode" or the verification host name for the
// verification page. Echoed queries and corpus text must not make a result page look like
// one, so on ordinary pages the first character of each occurrence becomes a character
// reference (the page reads the same in a browser).
void Defang(std::string& page, std::string_view marker) {
    if (marker.empty()) return;
    // The marker's first character (a UTF-8 sequence of 1 to 4 bytes) as a reference.
    const std::u32string first = DecodeUtf8(marker.substr(0, std::min<size_t>(marker.size(), 4)));
    const size_t firstBytes = EncodeUtf8(first.substr(0, 1)).size();
    std::string reference = "&#" + std::to_string(static_cast<std::uint32_t>(first[0])) + ";";
    for (size_t p = page.find(marker); p != std::string::npos;
         p = page.find(marker, p + reference.size())) {
        page.replace(p, firstBytes, reference);
    }
}

}  // namespace

SearchExchange::SearchExchange(ConnectionPool* pool, ExchangeOptions options)
    : m_pool(pool), m_options(std::move(options)), m_random(std::random_device{}()) {
    m_options.maxQueryChars = std::clamp(m_options.maxQueryChars, 3, 256);
    m_options.maxResultsPerPage = std::clamp(m_options.maxResultsPerPage, 1, kMaxRankedResults);
    if (m_options.verifyEvery < 0) m_options.verifyEvery = 0;
}

Status SearchExchange::CheckOptions(const ExchangeOptions& options) {
    const std::string& host = options.verifyHost;
    const bool scheme = host.rfind("http://", 0) == 0 || host.rfind("https://", 0) == 0;
    if (!scheme || !IsSafeFormValue(host) || host.size() > 200 ||
        host.find('/', host.find("//") + 2) != std::string::npos) {
        return Status::Failure(
            "the verification host must be an address like http://127.0.0.1:8080 "
            "(scheme, host and port only), not '" +
            host + "'");
    }
    if (options.verifyHostName.empty() || !IsSafeFormValue(options.verifyHostName)) {
        return Status::Failure(
            "the verification host name is empty or holds characters a page cannot carry");
    }
    for (char c : options.fixedCode) {
        if (c < '0' || c > '9') {
            return Status::Failure("a fixed verification code must consist of digits");
        }
    }
    if (options.fixedCode.size() > 4) {
        return Status::Failure("a fixed verification code has at most 4 digits");
    }
    return {};
}

Answer SearchExchange::Handle(std::string_view target) {
    if (target.size() > kMaxTargetBytes) {
        Answer a = Html(414, RenderNotFoundPage());
        return a;
    }
    const size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view rawQuery =
        q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    if (path == "/s") {
        const QueryParams params = ParseQueryString(rawQuery);
        return SearchPage(QueryValue(params, "wd"), QueryValue(params, "rn"),
                          QueryValue(params, "pn"), true);
    }
    if (path == "/cgi-bin/genimg") return Image(rawQuery);
    if (path == "/verify") return Verify(rawQuery);
    if (path == "/" || path == "/index.html") return Html(200, RenderHomePage());
    if (path == "/health") {
        bool allDown = false;
        Answer a;
        a.status = 200;
        a.contentType = "text/plain; charset=utf-8";
        a.body = m_pool->Health(&allDown);
        if (allDown) a.status = 503;
        a.noStore = true;
        return a;
    }
    return Html(404, RenderNotFoundPage());
}

Answer SearchExchange::SearchPage(const std::string* wd, const std::string* rn,
                                  const std::string* pn, bool counted) {
    const int rows = ParseBoundedInt(rn, kDefaultRn, 1, m_options.maxResultsPerPage);
    const int from = ParseBoundedInt(pn, 0, 0, kMaxRankedResults);
    const std::string query = wd ? *wd : std::string();
    if (counted) {
        const std::int64_t n = ++m_queries;
        if (m_options.verifyEvery > 0 && n % m_options.verifyEvery == 0) {
            return IssueChallenge(query, rows, from, false);
        }
    }
    return Search(query, rows, from);
}

Answer SearchExchange::Search(const std::string& wd, int rn, int pn) {
    std::u32string query =
        CollapseSpaces(DecodeUtf8(std::string_view(wd).substr(0, kMaxQueryBytes)));
    if (query.empty()) return Html(200, RenderHomePage());
    if (query.size() > kShownQueryChars) query.resize(kShownQueryChars);
    if (query.size() < 3) {
        return Ordinary(RenderNoResultPage(query, U"查询词太短：请至少输入3个字。"), false);
    }
    const size_t limit = static_cast<size_t>(m_options.maxQueryChars);
    std::u32string matched = query.substr(0, limit);
    if (!matched.empty() && matched.back() == U' ') matched.pop_back();
    std::vector<SearchHit> hits;
    std::string err;
    std::string note;
    bool ok;
    {
        ConnectionPool::Lease connection = m_pool->Acquire();
        ok = connection->Search(matched, static_cast<size_t>(std::min(pn + rn, kMaxRankedResults)),
                                &hits, &err);
        note = ok ? connection->QueryNote() : err;
    }
    // A query answered without part of the index (or not at all) is the operator's concern.
    if (!note.empty()) {
        std::fprintf(stderr, "orvanta-searchd: query of %zu characters %s: %s\n", matched.size(),
                     ok ? "answered" : "failed", note.c_str());
    }
    if (!ok) {
        // The index could not be read (a database that is down, slow or gone): the checker
        // retries, and the next query tries the database again.
        Answer a =
            Html(503,
                 "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>检索暂不可用"
                 "</title></head><body><p>检索服务暂时不可用，请稍后再试。</p></body></html>\n");
        a.noStore = true;
        return a;
    }
    if (hits.empty()) return Ordinary(RenderNoResultPage(query, U""), false);
    ResultPage page;
    page.query = query;
    if (query.size() > limit) page.ignoredTail = query.substr(limit, kShownTailChars);
    page.total = hits.size();
    page.pn = pn;
    page.rn = rn;
    for (size_t i = static_cast<size_t>(pn); i < hits.size() && i < static_cast<size_t>(pn + rn);
         ++i) {
        SearchHit& hit = hits[i];
        ResultItem item;
        item.title = std::move(hit.title);
        item.url = std::move(hit.url);
        item.passage = std::move(hit.passage);
        item.highlightBegin = hit.alignment.passageBegin;
        item.highlightEnd = hit.alignment.passageEnd;
        page.items.push_back(std::move(item));
    }
    return Ordinary(RenderResultPage(page), true);
}

Answer SearchExchange::Ordinary(std::string page, bool results) const {
    Defang(page, "verifycode");
    Defang(page, m_options.verifyHostName);
    // The checker looks for the no-result marker before the highlights: a passage quoting it
    // must not turn a result page into a page without results.
    if (results) Defang(page, "抱歉，没有找到与");
    return Html(200, std::move(page));
}

std::string SearchExchange::RandomHex(std::size_t digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    while (out.size() < digits) {
        std::uint64_t r = m_random();
        for (int k = 0; k < 16 && out.size() < digits; ++k, r >>= 4) out.push_back(kHex[r & 15]);
    }
    return out;
}

void SearchExchange::DropExpired() {
    const auto now = std::chrono::steady_clock::now();
    while (!m_order.empty()) {
        auto it = m_challenges.find(m_order.front());
        if (it == m_challenges.end()) {
            m_order.pop_front();  // already used
            continue;
        }
        if (m_challenges.size() <= kMaxChallenges &&
            now - it->second.created < kChallengeLifetime) {
            break;
        }
        m_challenges.erase(it);
        m_order.pop_front();
    }
}

Answer SearchExchange::IssueChallenge(const std::string& wd, int rn, int pn, bool retry) {
    VerificationPage page;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Challenge c;
        if (!m_options.fixedCode.empty()) {
            c.code = m_options.fixedCode;
        } else {
            c.code = std::to_string(1000 + m_random() % 9000);
        }
        c.id = RandomHex(16);
        c.di = RandomHex(24);
        c.wd = wd.substr(0, kMaxQueryBytes);
        c.rn = rn;
        c.pn = pn;
        c.created = std::chrono::steady_clock::now();
        page.vcode = RandomHex(32);
        page.id = c.id;
        page.di = c.di;
        page.url = PercentEncodeStrict("/s?wd=" + PercentEncodeStrict(c.wd) +
                                       "&rn=" + std::to_string(rn) + "&pn=" + std::to_string(pn));
        m_challenges.emplace(page.vcode, std::move(c));
        m_order.push_back(page.vcode);
        DropExpired();
    }
    page.hostName = m_options.verifyHostName;
    page.action = m_options.verifyHost + "/verify";
    page.imageUrl = m_options.verifyHost + "/cgi-bin/genimg?" + page.vcode;
    page.retry = retry;
    Answer a = Html(200, RenderVerificationPage(page));
    a.noStore = true;
    return a;
}

Answer SearchExchange::Image(std::string_view vcode) {
    std::string code;
    std::uint64_t seed = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        DropExpired();
        auto it = m_challenges.find(std::string(vcode));
        if (it != m_challenges.end()) code = it->second.code;
        seed = m_random();
    }
    if (code.empty()) {
        Answer a = Html(404, RenderNotFoundPage());
        a.noStore = true;
        return a;
    }
    Answer a;
    a.body = RenderCodeJpeg(code, seed);
    if (a.body.empty()) return Html(500, RenderNotFoundPage());
    a.contentType = "image/jpeg";
    a.noStore = true;
    return a;
}

Answer SearchExchange::Verify(std::string_view rawQuery) {
    const QueryParams params = ParseQueryString(rawQuery);
    auto value = [&](std::string_view key) -> std::string {
        const std::string* v = QueryValue(params, key);
        return v ? *v : std::string();
    };
    const std::string vcode = value("vcode");
    const std::string typed = LowerTrimmed(value("verifycode").substr(0, kMaxCodeChars));
    std::string wd;
    int rn = kDefaultRn;
    int pn = 0;
    bool known = false;
    bool right = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        DropExpired();
        auto it = m_challenges.find(vcode);
        if (it != m_challenges.end()) {
            // One attempt per challenge: a wrong code gets a fresh challenge, so codes cannot
            // be tried one after another against the same image.
            const Challenge& c = it->second;
            known = true;
            right = !typed.empty() && ConstantTimeEqual(typed, c.code) && value("id") == c.id &&
                    value("di") == c.di;
            wd = c.wd;
            rn = c.rn;
            pn = c.pn;
            m_challenges.erase(it);
        }
    }
    if (right) return Search(wd, rn, pn);
    if (!known) {
        // An unknown or expired challenge: ask again for the query the form names.
        const std::string original = value("url");
        const size_t mark = original.find('?');
        if (original.rfind("/s?", 0) == 0 && mark != std::string::npos) {
            const QueryParams inner = ParseQueryString(std::string_view(original).substr(mark + 1));
            if (const std::string* w = QueryValue(inner, "wd")) wd = *w;
            rn = ParseBoundedInt(QueryValue(inner, "rn"), kDefaultRn, 1,
                                 m_options.maxResultsPerPage);
            pn = ParseBoundedInt(QueryValue(inner, "pn"), 0, 0, kMaxRankedResults);
        }
    }
    return IssueChallenge(wd, rn, pn, true);
}

std::string SearchExchange::CodeForChallenge(const std::string& vcode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_challenges.find(vcode);
    return it == m_challenges.end() ? std::string() : it->second.code;
}

}  // namespace orvanta::searchd
