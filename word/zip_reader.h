// Reading single entries of a zip under the caps of Limits (internal to the word engine).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "word/docx.h"
#include "word/memory_budget.h"
#include "word/package.h"

struct zip;
struct libdeflate_decompressor;

namespace orvanta::word {

class ZipReader {
public:
    ZipReader() = default;
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    ReadStatus OpenFile(const std::string& path);
    // `bytes` must outlive the reader.
    ReadStatus OpenBytes(std::string_view bytes);
    std::int64_t EntryCount() const;
    std::string EntryName(std::int64_t index) const;
    std::int64_t Find(const std::string& name) const;  // -1 when absent
    ReadStatus Read(std::int64_t index, std::string& out, const Limits& limits);
    ReadStatus ReadNamed(const std::string& name, std::string& out, const Limits& limits);
    // ReadNamed for a part the caller then parses while the reader lives: the parser's own copy
    // of it is charged to the budget with the part, in one take, so that readers side by side
    // never hold a part while they wait for its copy.
    ReadStatus ReadNamedToParse(const std::string& name, std::string& out, const Limits& limits);
    // The entry's bytes as stored, with what its directory says of them, for a part that is
    // copied rather than read; false (nothing taken) when the entry is not one to keep so
    // (another method, sizes past the caps, no CRC): Read it instead.
    // `inMemory`: the bytes are read now (the zip's own bytes may not outlive the reader);
    // otherwise the part keeps the zip open and its bytes are read when written.
    bool ReadPacked(std::int64_t index, PackedPart& out, const Limits& limits, bool inMemory);
    const std::string& error() const { return m_error; }

private:
    // NotAPackage when the directory names an entry twice: its two contents would let one
    // reader of the document see other parts than the next.
    ReadStatus RefuseNamesGivenTwice();
    // A deflated entry whose directory sizes and CRC hold, inflated in one call; false when
    // the entry is anything else, and Read streams it through libzip instead.
    bool ReadWhole(std::int64_t index, const struct zip_stat& st, std::string& out,
                   const Limits& limits, std::uint64_t copies);
    // Read, with `copies` more of the part's size charged to the budget.
    ReadStatus ReadCharged(std::int64_t index, std::string& out, const Limits& limits,
                           std::uint64_t copies);
    // Takes from the budget, first from what a failed whole-part reading left taken.
    bool TakeBudget(std::uint64_t bytes);
    std::shared_ptr<struct zip> m_shared;  // owns the archive; shared with packed parts
    // The same file for the stored bytes of packed parts, read by range; null for bytes.
    std::shared_ptr<ZipFileRanges> m_ranges;
    struct zip* m_archive = nullptr;
    libdeflate_decompressor* m_inflater = nullptr;
    std::uint64_t m_totalRead = 0;
    // The decompressed bytes this reader has handed out, counted against the process's budget
    // until the reader goes.
    BudgetShare m_budget;
    std::uint64_t m_budgetCredit = 0;  // taken for a whole-part reading that failed
    bool m_overBudget = false;
    std::string m_error;
};

// The main part named by the package relationships, "word/document.xml" when they name none.
std::string FindMainPartName(const std::string* packageRels);

}  // namespace orvanta::word
