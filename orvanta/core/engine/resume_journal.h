// The journal of an unfinished check: every scored piece is appended as it is scored, so a
// check that was closed, killed or cut off can go on where it stopped. One journal per
// document content and search host, in the private folder.
//
// The file is a header record and then one record per piece, each framed as
// [u32 length][u32 CRC-32 of the payload][payload]. Records wait in memory until the engine
// writes them (Write: they then survive the process) or writes them and has them flushed to
// disk (Sync: once the flush has run they survive a crash of the machine); what a kill or a
// crash takes is queried again. A record cut short by a crash, or one whose checksum does not
// match, ends what is read, and the file is cut back to the last whole record: the journal
// never claims a score that was not written whole.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/text.h"
#include "common/unique_fd.h"
#include "orvanta/core/engine/result_page.h"

namespace orvanta {

// One queried piece as the engine scored it.
struct JournalRecord {
    std::int32_t unit = 0;     // unit index
    std::int32_t counter = 0;  // piece counter of the run
    WString piece;             // the piece's text: a record for other text is not used
    float similarity = 0.0f;
    std::int32_t pieceInUnit = 0;
    WString passage;
    MatchSource source;
    bool operator==(const JournalRecord&) const = default;
};

class ResumeJournal {
public:
    // Where the journal of a document lives: its content hash and the search host name it.
    // `key` gets what the header must hold. Empty when the document cannot be read.
    static std::string PathFor(const std::string& privateDir, const std::string& documentPath,
                               const std::string& searchHost, std::string* key);
    // True when an unfinished check left scored pieces in the journal at `path` for `key`.
    static bool HasUnfinished(const std::string& path, const std::string& key);
    // Forgets the journal (the user chose to start afresh).
    static void Remove(const std::string& path);
    // Journals untouched for this long are of documents since changed or given up.
    static void SweepOld(const std::string& privateDir);

    // Opens the journal for a check: with `resume` its records are read and kept, else it
    // starts empty. Null when no journal can be kept (unwritable, or another check of the same
    // document holds it): the check then goes on without one.
    static std::unique_ptr<ResumeJournal> Open(const std::string& path, const std::string& key,
                                               bool resume);

    // The records read at opening, by (unit index, piece counter).
    const std::map<std::pair<std::int32_t, std::int32_t>, JournalRecord>& Records() const {
        return m_records;
    }
    const JournalRecord* Find(std::int32_t unit, std::int32_t counter, const WString& piece) const;
    // Appends one record, held in memory until the next Write or Sync. These three return
    // false once a record could not be written whole or flushed: the journal is then given up
    // for this check, and what it holds stays true.
    bool Append(const JournalRecord& record);
    // Writes the records appended since the last write, in one go.
    bool Write();
    // Writes them and has everything written flushed to disk. The flush runs on a thread of
    // the journal's own, so the check does not wait for the disk; a flush asked while one
    // runs follows it. False once a flush failed.
    bool Sync();
    // Writes and flushes what is left, and waits for it.
    ~ResumeJournal();
    ResumeJournal(const ResumeJournal&) = delete;
    ResumeJournal& operator=(const ResumeJournal&) = delete;

    // The check completed: the journal goes.
    void Finish();

private:
    ResumeJournal(std::string path, UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}
    bool Failed() const { return m_failed || m_flushFailed.load(); }
    // Ends the flushing thread once the flush it was asked for has run.
    void StopFlushing();
    std::string m_path;
    UniqueFd m_fd;
    bool m_failed = false;
    bool m_unsynced = false;  // written since the last flush was asked for
    off_t m_end = 0;          // where the last whole record ends
    std::string m_waiting;    // framed records not yet written

    std::thread m_flusher;
    std::mutex m_flushMutex;
    std::condition_variable m_flushAsked;
    bool m_flushWanted = false;
    bool m_flushEnds = false;
    std::atomic<bool> m_flushFailed{false};
    std::map<std::pair<std::int32_t, std::int32_t>, JournalRecord> m_records;
};

}  // namespace orvanta
