// Whatever a journal file holds, reading it gives only whole records with scores that are
// fractions, cuts the file back to them, and what is appended afterwards reads back after
// them. The first byte chooses how the rest is taken: as the file's bytes, or as payloads the
// target frames itself (the right header, lengths and checksums), so that the record parser
// is reached without the fuzzer having to find CRC-32 values.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/scratch_file.h"
#include "orvanta/core/engine/resume_journal.h"

namespace {

std::uint32_t Crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string Frame(std::string_view payload) {
    std::string out;
    PutU32(out, static_cast<std::uint32_t>(payload.size()));
    PutU32(out, Crc32(payload));
    out.append(payload);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFile document("/tmp/orvanta-fuzz-document-XXXXXX");
    static const bool documentWritten = document.Write("the fuzzed document", 19);
    static std::string key;
    static const std::string path = [] {
        char folder[] = "/tmp/orvanta-fuzz-journal-XXXXXX";
        if (!documentWritten || !mkdtemp(folder)) return std::string();
        return orvanta::ResumeJournal::PathFor(std::string(folder) + "/", document.path(),
                                               "http://fuzz.test", &key);
    }();
    if (path.empty() || size == 0) return 0;

    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string bytes;
    if (data[0] & 1) {
        bytes = Frame("orvanta-resume 1\n" + key);
        for (std::size_t at = 0; at <= input.size();) {
            std::size_t end = input.find("\xFF\xFE", at);
            if (end == std::string_view::npos) end = input.size();
            bytes += Frame(input.substr(at, end - at));
            at = end + 2;
        }
    } else {
        bytes.assign(input);
    }
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const bool unfinished = orvanta::ResumeJournal::HasUnfinished(path, key);
    std::vector<orvanta::JournalRecord> read;
    {
        auto journal = orvanta::ResumeJournal::Open(path, key, true);
        if (!journal) return 0;
        for (const auto& [at, r] : journal->Records()) {
            if (!std::isfinite(r.similarity) || r.similarity < 0.0f || r.similarity > 1.0f)
                std::abort();
            if (at.first != r.unit || at.second != r.counter) std::abort();
            if (journal->Find(r.unit, r.counter, r.piece) == nullptr) std::abort();
            read.push_back(r);
        }
        if (unfinished != !read.empty()) std::abort();
        orvanta::JournalRecord added;
        added.unit = 1 << 20;
        added.counter = 7;
        added.piece = u"追加的片段";
        added.similarity = 0.5f;
        if (!journal->Append(added)) std::abort();
        read.push_back(added);
    }
    auto again = orvanta::ResumeJournal::Open(path, key, true);
    if (!again || again->Records().size() != read.size()) std::abort();
    again->Finish();
    return 0;
}
