#include "orvanta/core/document/check_units.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <unordered_map>

#include "common/regular_file.h"

namespace orvanta {

namespace {

constexpr std::size_t kMaxPieceLength = 56;
constexpr std::size_t kBlockLength = 38;

bool UnitLess(const CheckUnit& a, const WStringView text, std::int32_t number) {
    const int c = OrdinalCompare(a.paragraphText, text);
    return c < 0 || (c == 0 && a.paragraphNumber < number);
}

}  // namespace

bool CheckUnitList::Insert(CheckUnit unit) {
    // The reading inserts in ascending key order, so this is an append in practice.
    auto at = m_units.end();
    if (!m_units.empty() && !UnitLess(m_units.back(), unit.paragraphText, unit.paragraphNumber)) {
        at = std::lower_bound(m_units.begin(), m_units.end(), unit,
                              [](const CheckUnit& a, const CheckUnit& b) {
                                  return UnitLess(a, b.paragraphText, b.paragraphNumber);
                              });
        if (at != m_units.end() && at->paragraphText == unit.paragraphText &&
            at->paragraphNumber == unit.paragraphNumber) {
            return false;
        }
    }
    m_units.insert(at, std::move(unit));
    return true;
}

// Aho-Corasick automaton over UTF-16 code units: one pass over a text finds whether any key
// occurs in it, however many keys there are.
struct LimitKeyList::Matcher {
    // The root's moves are a direct table (most characters of a text start at the root); the
    // other states keep their moves sorted in one array, state by state.
    std::vector<std::int32_t> rootMoves = std::vector<std::int32_t>(65536, 0);
    std::vector<std::uint32_t> firstEdge;  // edges of state s: [firstEdge[s], firstEdge[s + 1])
    std::vector<char16_t> edgeChar;
    std::vector<std::int32_t> edgeTarget;
    std::vector<std::int32_t> fail;
    std::vector<bool> accepts;  // a key ends here or at a suffix state

    std::int32_t Move(std::int32_t state, char16_t c) const {
        if (state == 0) return rootMoves[c];
        const auto begin = edgeChar.begin() + firstEdge[state];
        const auto end = edgeChar.begin() + firstEdge[state + 1];
        const auto at = std::lower_bound(begin, end, c);
        return at != end && *at == c ? edgeTarget[at - edgeChar.begin()] : -1;
    }

    explicit Matcher(const std::vector<WString>& keys) {
        // The trie first, with its moves in a hash map while it grows.
        std::unordered_map<std::uint64_t, std::int32_t> growing;
        auto edge = [](std::int32_t state, char16_t c) {
            return (static_cast<std::uint64_t>(state) << 16) | c;
        };
        std::vector<std::vector<std::pair<char16_t, std::int32_t>>> children(1);
        accepts.push_back(false);
        for (const WString& key : keys) {
            std::int32_t state = 0;
            for (char16_t c : key) {
                std::int32_t to = 0;
                if (state == 0) {
                    to = rootMoves[c];
                } else if (auto it = growing.find(edge(state, c)); it != growing.end()) {
                    to = it->second;
                }
                if (to == 0) {
                    to = static_cast<std::int32_t>(children.size());
                    children.emplace_back();
                    accepts.push_back(false);
                    children[state].emplace_back(c, to);
                    if (state == 0) {
                        rootMoves[c] = to;
                    } else {
                        growing.emplace(edge(state, c), to);
                    }
                }
                state = to;
            }
            accepts[state] = true;
        }
        growing.clear();
        // Then the sorted edge arrays the search reads.
        firstEdge.reserve(children.size() + 1);
        for (auto& list : children) {
            firstEdge.push_back(static_cast<std::uint32_t>(edgeChar.size()));
            std::sort(list.begin(), list.end());
            for (const auto& [c, to] : list) {
                edgeChar.push_back(c);
                edgeTarget.push_back(to);
            }
        }
        firstEdge.push_back(static_cast<std::uint32_t>(edgeChar.size()));
        // Fail states breadth first, so every fail state is complete before it is used; the
        // root's children keep the root.
        fail.assign(children.size(), 0);
        std::deque<std::int32_t> queue;
        for (const auto& [c, child] : children[0]) queue.push_back(child);
        while (!queue.empty()) {
            const std::int32_t state = queue.front();
            queue.pop_front();
            for (const auto& [c, child] : children[state]) {
                std::int32_t f = fail[state];
                std::int32_t to = Move(f, c);
                while (to < 0) {
                    f = fail[f];
                    to = Move(f, c);
                }
                fail[child] = to;
                if (accepts[fail[child]]) accepts[child] = true;
                queue.push_back(child);
            }
        }
    }

    bool Search(WStringView text) const {
        std::int32_t state = 0;
        for (char16_t c : text) {
            std::int32_t to = Move(state, c);
            while (to < 0) {
                state = fail[state];
                to = Move(state, c);
            }
            state = to;
            if (accepts[state]) return true;
        }
        return false;
    }
};

LimitKeyList::LimitKeyList() = default;
LimitKeyList::~LimitKeyList() = default;

void LimitKeyList::Add(const std::vector<WString>& keys) {
    for (const WString& key : keys) {
        if (!key.empty()) m_keys.push_back(key);
    }
    std::sort(m_keys.begin(), m_keys.end());  // std::less on WString is the ordinal order
    m_keys.erase(std::unique(m_keys.begin(), m_keys.end()), m_keys.end());
    m_matcher = m_keys.empty() ? nullptr : std::make_unique<Matcher>(m_keys);
}

bool LimitKeyList::ContainsAnyIn(WStringView text) const {
    return m_matcher && m_matcher->Search(text);
}

std::vector<WString> ParseLimitKeys(std::string_view utf8) {
    // The whole content is decoded; a byte-order mark stays part of the first key, as the
    // file format has always had it.
    const WString text = Utf8ToWideAll(utf8);
    std::vector<WString> keys;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(u',', start);
        if (comma == WString::npos) comma = text.size();
        if (comma > start) keys.emplace_back(text, start, comma - start);
        start = comma + 1;
    }
    return keys;
}

bool LoadLimitKeys(LimitKeyList& keys, const std::string& path) {
    // A named pipe in the file's place would block the open until someone wrote to it.
    std::FILE* file = OpenRegularFileForReading(path);
    if (!file) return false;
    std::string content;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 &&
           content.size() <= kMaxLimitKeyFileBytes)
        content.append(buffer, got);
    const bool failed = std::ferror(file) != 0 || content.size() > kMaxLimitKeyFileBytes;
    std::fclose(file);
    if (failed) return false;
    keys.Add(ParseLimitKeys(content));
    return true;
}

void LoadLimitKeys(LimitKeyList& keys) {
    LoadLimitKeys(keys, "LimitKeys.txt");
}

bool ContainsLimitKey(const LimitKeyList& keys, WStringView text) {
    return keys.ContainsAnyIn(text);
}

void SplitParagraph(const WString& text, std::vector<WString>& pieces,
                    std::int32_t& totalPieceCount, const LimitKeyList& keys) {
    const std::size_t length = text.size();
    std::size_t p = 0;
    while (p < length) {
        const std::size_t left = length - p;
        const std::size_t take = left > kMaxPieceLength ? kBlockLength : left;
        WString piece = TrimWhiteSpace(WStringView(text).substr(p, take));
        p += take;
        if (piece.empty() || ContainsLimitKey(keys, piece)) continue;
        pieces.push_back(std::move(piece));
        ++totalPieceCount;
    }
}

void FillCheckUnitList(const ParagraphMap& paragraphs, CheckUnitList& units,
                       std::int32_t& totalPieceCount, const LimitKeyList& keys) {
    for (const auto& [text, number] : paragraphs) {
        CheckUnit unit;
        SplitParagraph(text, unit.pieces, totalPieceCount, keys);
        if (unit.pieces.empty()) continue;
        unit.paragraphText = text;
        unit.paragraphNumber = number;
        units.Insert(std::move(unit));
    }
}

}  // namespace orvanta
