// Check units: the usable paragraphs of a document, cut into search pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"

namespace orvanta {

// Paragraph text (trimmed, at least 5 characters) -> its 1-based number; the first of equal
// texts wins. std::less on WString is the ordinal order.
using ParagraphMap = std::map<WString, std::int32_t>;

// The headings of a document in document order (paragraphs with an outline level), whatever
// their length: what chapters and the reference list are found by.
struct Heading {
    std::int32_t paragraphNumber = 0;
    std::int32_t level = 0;  // 0 for a top-level heading (Heading 1)
    WString text;            // trimmed
};
struct DocumentOutline {
    std::vector<Heading> headings;
};

// The document as its reading parsed it (orvanta/core/document/reader.h).
struct ReadDocument;

struct CheckUnit {
    WString paragraphText;
    std::int32_t paragraphNumber = 0;
    std::vector<WString> pieces;
};

// Ordered by (paragraphText, paragraphNumber), unique by that key; units are addressed by
// their zero-based position in this order everywhere.
class CheckUnitList {
public:
    // Inserts in key order; an equal key already present is kept and false returned.
    bool Insert(CheckUnit unit);
    std::size_t size() const { return m_units.size(); }
    bool empty() const { return m_units.empty(); }
    const CheckUnit& operator[](std::size_t i) const { return m_units[i]; }
    std::vector<CheckUnit>::const_iterator begin() const { return m_units.begin(); }
    std::vector<CheckUnit>::const_iterator end() const { return m_units.end(); }
    void clear() {
        m_units.clear();
        m_reading.reset();
    }
    // The document the units were read from, as parsed, so that the report step marks the
    // very tree that was read instead of parsing the document again. The report takes it even
    // from a list it only reads, as marking uses it up; null once taken (or never kept).
    void KeepReading(std::shared_ptr<ReadDocument> reading) { m_reading = std::move(reading); }
    std::shared_ptr<ReadDocument> TakeReading() const { return std::move(m_reading); }

private:
    std::vector<CheckUnit> m_units;
    mutable std::shared_ptr<ReadDocument> m_reading;
};

// Phrases that exclude every piece containing one of them. Sorted ordinally, no duplicates,
// never an empty key. The matcher is rebuilt on load so a test costs one pass over the text
// whatever the number of keys.
class LimitKeyList {
public:
    LimitKeyList();
    ~LimitKeyList();
    LimitKeyList(const LimitKeyList&) = delete;
    LimitKeyList& operator=(const LimitKeyList&) = delete;

    // Adds keys, then sorts, de-duplicates and rebuilds the matcher.
    void Add(const std::vector<WString>& keys);
    const std::vector<WString>& Keys() const { return m_keys; }
    bool ContainsAnyIn(WStringView text) const;

private:
    struct Matcher;
    std::vector<WString> m_keys;
    std::unique_ptr<Matcher> m_matcher;
};

// Reads "LimitKeys.txt" from the current working directory; a missing file adds nothing.
void LoadLimitKeys(LimitKeyList& keys);
// The same from a named file (the command line); false when it cannot be read or holds more
// than kMaxLimitKeyFileBytes (a device or a file given by mistake, never a list of phrases).
bool LoadLimitKeys(LimitKeyList& keys, const std::string& path);
constexpr std::size_t kMaxLimitKeyFileBytes = 16u << 20;
// Splits file content at ASCII commas (runs count as one; no empty keys, nothing trimmed).
std::vector<WString> ParseLimitKeys(std::string_view utf8);

bool ContainsLimitKey(const LimitKeyList& keys, WStringView text);

// Cuts `text` into pieces of at most 56 characters (38-character blocks while more than 56
// remain), trimmed, empty and limit-key pieces dropped; adds one to totalPieceCount per kept
// piece.
void SplitParagraph(const WString& text, std::vector<WString>& pieces,
                    std::int32_t& totalPieceCount, const LimitKeyList& keys);

void FillCheckUnitList(const ParagraphMap& paragraphs, CheckUnitList& units,
                       std::int32_t& totalPieceCount, const LimitKeyList& keys);

}  // namespace orvanta
