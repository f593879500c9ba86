#include "orvanta/core/engine/resume_journal.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/regular_file.h"
#include "common/zip_directory.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[] = "orvanta-resume 1\n";
constexpr std::uint32_t kMaxRecord = 1u << 20;  // far above any real record
constexpr auto kStaleAfter = std::chrono::hours(24 * 30);

std::uint32_t Crc32(std::string_view data) {
    return static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
}

void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool GetU32(std::string_view& in, std::uint32_t& v) {
    if (in.size() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return true;
}

// Texts go as their UTF-16 code units, so every text comes back exactly as it was.
void PutText(std::string& out, const WString& text) {
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
}

bool GetText(std::string_view& in, WString& text) {
    std::uint32_t n = 0;
    if (!GetU32(in, n) || in.size() / 2 < n) return false;
    text.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(in[2 * i]) |
                                        (static_cast<unsigned char>(in[2 * i + 1]) << 8));
    }
    in.remove_prefix(2 * static_cast<std::size_t>(n));
    return true;
}

std::string Frame(const std::string& payload) {
    std::string out;
    PutU32(out, static_cast<std::uint32_t>(payload.size()));
    PutU32(out, Crc32(payload));
    out += payload;
    return out;
}

std::string HeaderPayload(const std::string& key) {
    return kMagic + key;
}

std::string RecordPayload(const JournalRecord& r) {
    std::string out;
    PutU32(out, static_cast<std::uint32_t>(r.unit));
    PutU32(out, static_cast<std::uint32_t>(r.counter));
    PutU32(out, static_cast<std::uint32_t>(r.pieceInUnit));
    std::uint32_t bits = 0;
    std::memcpy(&bits, &r.similarity, sizeof bits);
    PutU32(out, bits);
    PutText(out, r.piece);
    PutText(out, r.passage);
    PutText(out, r.source.title);
    PutText(out, r.source.url);
    return out;
}

bool ParseRecord(std::string_view in, JournalRecord& r) {
    std::uint32_t unit = 0, counter = 0, inUnit = 0, bits = 0;
    if (!GetU32(in, unit) || !GetU32(in, counter) || !GetU32(in, inUnit) || !GetU32(in, bits))
        return false;
    r.unit = static_cast<std::int32_t>(unit);
    r.counter = static_cast<std::int32_t>(counter);
    r.pieceInUnit = static_cast<std::int32_t>(inUnit);
    std::memcpy(&r.similarity, &bits, sizeof bits);
    // A score is a fraction: anything else (NaN, infinite, negative, above one) was never
    // written by a check, so the record is as damaged as one with a wrong checksum.
    if (!std::isfinite(r.similarity) || r.similarity < 0.0f || r.similarity > 1.0f) return false;
    return GetText(in, r.piece) && GetText(in, r.passage) && GetText(in, r.source.title) &&
           GetText(in, r.source.url) && in.empty();
}

bool ReadAll(int fd, std::string& data) {
    data.clear();
    if (::lseek(fd, 0, SEEK_SET) < 0) return false;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

bool WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The whole records of a journal's bytes: the header must name `key`; reading stops at the
// first record that is cut short or fails its checksum. `validEnd` gets the end of the last
// whole record (0 when the header itself is not whole or names another key).
std::vector<JournalRecord> Parse(const std::string& data, const std::string& key,
                                 std::size_t& validEnd) {
    std::vector<JournalRecord> records;
    validEnd = 0;
    std::size_t at = 0;
    bool header = true;
    while (at + 8 <= data.size()) {
        std::string_view frame(data.data() + at, data.size() - at);
        std::uint32_t length = 0, crc = 0;
        GetU32(frame, length);
        GetU32(frame, crc);
        if (length > kMaxRecord || frame.size() < length) break;
        std::string_view payload = frame.substr(0, length);
        if (Crc32(payload) != crc) break;
        if (header) {
            if (payload != HeaderPayload(key)) return {};
            header = false;
        } else {
            JournalRecord r;
            if (!ParseRecord(payload, r)) break;
            records.push_back(std::move(r));
        }
        at += 8 + length;
        validEnd = at;
    }
    return records;
}

// The central directory of the zip open at `fd`, with the file's size in front; false when
// the file is no zip this can read (then it is hashed whole).
bool ZipDirectory(int fd, std::string& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::optional<ZipDirectoryFound> found = ReadZipDirectory(fd, size);
    // Zip64 and empty directories are left to the whole-file hash.
    if (!found || found->entries == 0xFFFF || found->offset == 0xFFFFFFFFu ||
        found->records.empty() || found->records.compare(0, 4, "PK\x01\x02", 4) != 0)
        return false;
    out = std::to_string(size) + "\n" + found->records;
    return true;
}

std::string Hex(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

}  // namespace

std::string ResumeJournal::PathFor(const std::string& privateDir, const std::string& documentPath,
                                   const std::string& searchHost, std::string* key) {
    static const bool ready = sodium_init() >= 0;
    if (!ready || privateDir.empty()) return {};
    UniqueFd fd = OpenRegularFile(documentPath, O_RDONLY);
    if (!fd) return {};
    // A package is known by its zip directory, which names every part with its CRC-32 and
    // sizes, and by its size: read anyway, and a few kilobytes where the whole file would be
    // megabytes of pictures. Anything else is known by all its bytes.
    std::string kind = "directory ";
    std::string hashed;
    if (!ZipDirectory(fd.Get(), hashed)) {
        kind = "content ";
        if (!ReadAll(fd.Get(), hashed)) return {};
    }
    unsigned char content[crypto_generichash_BYTES];
    crypto_generichash(content, sizeof content,
                       reinterpret_cast<const unsigned char*>(hashed.data()), hashed.size(),
                       nullptr, 0);
    const std::string k = kind + Hex(content, sizeof content) + "\nhost " + searchHost + "\n";
    unsigned char name[16];
    crypto_generichash(name, sizeof name, reinterpret_cast<const unsigned char*>(k.data()),
                       k.size(), nullptr, 0);
    if (key) *key = k;
    std::string dir = privateDir;
    if (dir.back() != '/') dir += '/';
    return dir + "resume-" + Hex(name, sizeof name) + ".journal";
}

bool ResumeJournal::HasUnfinished(const std::string& path, const std::string& key) {
    if (path.empty()) return false;
    UniqueFd fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
    if (!fd) return false;
    // A journal a live check is writing is that check's, not an interrupted one.
    if (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) return false;
    std::string data;
    if (!ReadAll(fd.Get(), data)) return false;
    std::size_t end = 0;
    return !Parse(data, key, end).empty();
}

void ResumeJournal::Remove(const std::string& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

void ResumeJournal::SweepOld(const std::string& privateDir) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(privateDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("resume-", 0) != 0) continue;
        std::error_code e;
        const auto time = fs::last_write_time(it->path(), e);
        if (!e && now - time > kStaleAfter) fs::remove(it->path(), e);
    }
}

std::unique_ptr<ResumeJournal> ResumeJournal::Open(const std::string& path, const std::string& key,
                                                   bool resume) {
    if (path.empty()) return nullptr;
    // Whatever stands at the journal's name that is not a regular file (a named pipe would
    // hold the reading for good) means no journal for this check.
    UniqueFd fd = OpenRegularFile(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!fd) return nullptr;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return nullptr;
    // A second check of the same document at the same time keeps no journal of its own.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
    std::unique_ptr<ResumeJournal> journal(new ResumeJournal(path, std::move(fd)));
    const int f = journal->m_fd.Get();
    std::size_t validEnd = 0;
    if (resume) {
        std::string data;
        if (!ReadAll(f, data)) return nullptr;
        for (JournalRecord& r : Parse(data, key, validEnd)) {
            const auto at = std::make_pair(r.unit, r.counter);
            journal->m_records.insert_or_assign(at, std::move(r));
        }
    }
    if (validEnd == 0) {
        // Afresh: only the header.
        journal->m_records.clear();
        const std::string header = Frame(HeaderPayload(key));
        if (::ftruncate(f, 0) != 0 || ::lseek(f, 0, SEEK_SET) < 0 || !WriteAll(f, header))
            return nullptr;
        journal->m_end = static_cast<off_t>(header.size());
        // Flushed with the first records: a header alone holds nothing to lose.
        journal->m_unsynced = true;
        return journal;
    }
    // A torn tail is cut off, so new records follow the last whole one.
    if (::ftruncate(f, static_cast<off_t>(validEnd)) != 0 ||
        ::lseek(f, static_cast<off_t>(validEnd), SEEK_SET) < 0)
        return nullptr;
    journal->m_end = static_cast<off_t>(validEnd);
    return journal;
}

const JournalRecord* ResumeJournal::Find(std::int32_t unit, std::int32_t counter,
                                         const WString& piece) const {
    auto it = m_records.find({unit, counter});
    if (it == m_records.end() || it->second.piece != piece) return nullptr;
    return &it->second;
}

bool ResumeJournal::Append(const JournalRecord& record) {
    if (Failed() || !m_fd) return false;
    m_waiting += Frame(RecordPayload(record));
    return true;
}

bool ResumeJournal::Write() {
    if (Failed() || !m_fd) return false;
    if (m_waiting.empty()) return true;
    if (!WriteAll(m_fd.Get(), m_waiting)) {
        // What was cut short goes; the records before it stay true.
        StopFlushing();
        if (::ftruncate(m_fd.Get(), m_end) == 0) ::fdatasync(m_fd.Get());
        m_failed = true;
        return false;
    }
    m_end += static_cast<off_t>(m_waiting.size());
    m_waiting.clear();
    m_unsynced = true;
    return true;
}

bool ResumeJournal::Sync() {
    if (!Write()) return false;
    if (!m_unsynced) return true;
    m_unsynced = false;
    {
        std::lock_guard lock(m_flushMutex);
        m_flushWanted = true;
    }
    if (!m_flusher.joinable()) {
        const int fd = m_fd.Get();
        m_flusher = std::thread([this, fd] {
            std::unique_lock lock(m_flushMutex);
            while (true) {
                m_flushAsked.wait(lock, [this] { return m_flushWanted || m_flushEnds; });
                if (!m_flushWanted) return;
                m_flushWanted = false;
                lock.unlock();
                if (::fdatasync(fd) != 0) m_flushFailed.store(true);
                lock.lock();
            }
        });
    } else {
        m_flushAsked.notify_one();
    }
    return !m_flushFailed.load();
}

void ResumeJournal::StopFlushing() {
    if (!m_flusher.joinable()) return;
    {
        std::lock_guard lock(m_flushMutex);
        m_flushEnds = true;
    }
    m_flushAsked.notify_one();
    m_flusher.join();
}

ResumeJournal::~ResumeJournal() {
    Sync();
    StopFlushing();
}

void ResumeJournal::Finish() {
    StopFlushing();
    // Only this journal's file: the name may since have been given to another check's.
    struct stat mine {
    }, named{};
    if (m_fd && ::fstat(m_fd.Get(), &mine) == 0 && ::lstat(m_path.c_str(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
        ::unlink(m_path.c_str());
    m_waiting.clear();
    m_unsynced = false;
    m_fd.Reset();
}

}  // namespace orvanta
