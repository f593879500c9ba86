#include "orvanta/core/engine/check_engine.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include "common/platform.h"
#include "common/unique_fd.h"
#include "orvanta/core/document/check_units.h"
#include "orvanta/core/engine/query.h"
#include "orvanta/core/engine/resume_journal.h"
#include "orvanta/core/engine/scoring.h"
#include "orvanta/core/engine/work_folder.h"

namespace orvanta {

const char16_t kLogFailureText[] = u"无法创建检测日志，在线比对已停止！";
const char16_t kPageWriteFailureText[] = u"无法保存搜索结果页，在线比对已停止！";
const char16_t kImageStopText[] = u"无法下载验证码图片，在线比对已停止！";
const char16_t kNoAnswerStopText[] = u"无法输入验证码（输入已结束），在线比对已停止！";

bool IsEngineStopText(const WString& text) {
    for (const char16_t* stop :
         {kLogFailureText, kPageWriteFailureText, kImageStopText, kNoAnswerStopText}) {
        if (text.rfind(stop, 0) == 0) return true;
    }
    return false;
}

namespace {

std::uint32_t TickMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SendStatus(RunState& state, NoticeKind kind, WString text) {
    if (state.notices == nullptr) return;
    StatusNotice notice;
    notice.kind = kind;
    notice.text = std::move(text);
    state.notices->Send(NoticeTopic::CheckStatus, notice);
}

// What a scored piece leaves on disk: its check log line (the text as UTF-8, then CR LF) and
// its journal record. While queries follow one another without a pause, the pieces of a
// group (64, or those scored within 100 ms) are written together and the journal is flushed
// to disk; everything waiting is also written before a pause, at the end of a flagged unit
// and when the loop ends. Two writes a query cost more than a local service's answer; a killed
// check loses at most the group it was gathering, whose pieces a resumed check asks again.
class PieceOutput {
public:
    static constexpr int kGroupPieces = 64;
    static constexpr std::chrono::milliseconds kGroupTime{100};

    PieceOutput(int logFd, ResumeJournal* journal) : m_logFd(logFd), m_journal(journal) {}
    ~PieceOutput() { Write(); }
    PieceOutput(const PieceOutput&) = delete;
    PieceOutput& operator=(const PieceOutput&) = delete;

    void Add(const WString& logLine, const JournalRecord* record) {
        const auto now = std::chrono::steady_clock::now();
        if (m_waiting++ == 0) m_oldest = now;
        m_log += WideToUtf8(logLine);
        m_log += "\r\n";
        if (record != nullptr && m_journal != nullptr) m_journal->Append(*record);
        if (m_waiting >= kGroupPieces || now - m_oldest >= kGroupTime) Sync();
    }
    // Everything waiting goes to the files.
    void Write() {
        m_waiting = 0;
        if (!m_log.empty()) {
            // A failed log write is ignored: the log is for reading, the run does not need it.
            const char* p = m_log.data();
            std::size_t left = m_log.size();
            while (left > 0) {
                const ssize_t n = ::write(m_logFd, p, left);
                if (n <= 0) {
                    if (n < 0 && errno == EINTR) continue;
                    break;
                }
                p += n;
                left -= static_cast<std::size_t>(n);
            }
            m_log.clear();
        }
        if (m_journal != nullptr) m_journal->Write();
    }
    // And the journal to disk.
    void Sync() {
        Write();
        if (m_journal != nullptr) m_journal->Sync();
    }

private:
    int m_logFd;
    ResumeJournal* m_journal;
    std::string m_log;
    int m_waiting = 0;
    std::chrono::steady_clock::time_point m_oldest;
};

// The piece the loop queries after the one at (unit, piece): the next piece of that unit long
// enough to query, or, once the unit is done (or broke off), the first such piece of a later
// unit. counter is the loop's piece counter after the current piece; short pieces on the way
// are counted as the loop counts them.
struct NextQuery {
    std::size_t unit = 0;
    std::size_t piece = 0;
    std::int32_t counter = 0;
    bool laterUnit = false;  // the loop passes a unit boundary before it gets there
};
std::optional<NextQuery> FindNextQuery(const CheckUnitList& units, std::size_t unit,
                                       std::size_t piece, std::int32_t counter, bool brokeOff) {
    NextQuery next;
    next.counter = counter;
    std::size_t p = brokeOff ? units[unit].pieces.size() : piece + 1;
    for (std::size_t u = unit; u < units.size(); ++u, p = 0) {
        if (u != unit) next.laterUnit = true;
        const std::vector<WString>& pieces = units[u].pieces;
        for (; p < pieces.size(); ++p) {
            if (pieces[p].size() > kShortPieceLength) {
                next.unit = u;
                next.piece = p;
                return next;
            }
            ++next.counter;
        }
    }
    return std::nullopt;
}

bool Abandon(RunState& state) {
    if (state.runEndEvent) state.runEndEvent->Set();
    return false;
}

// The run cannot go on: say so and why, so the user is not left waiting.
bool Stop(RunState& state, const char16_t* text, const std::string& where) {
    WString message = text;
    if (!where.empty()) message += u"（" + Utf8ToWide(where) + u"）";
    SendStatus(state, NoticeKind::Failure, std::move(message));
    return false;
}

}  // namespace

std::string PageFilePath(const std::string& tempDir, std::int32_t unitIndex,
                         std::int32_t pieceCounter) {
    char name[64];
    std::snprintf(name, sizeof name, "htmlcode%d_%d.tmp", unitIndex, pieceCounter);
    return tempDir + name;
}

WString FormatResultLine(std::int32_t unitIndex, std::int32_t pieceCounter, float similarity) {
    return FormatW("第%04d段_%04d有效内容比对完成，相似率为%0.2f%%", unitIndex, pieceCounter,
                   static_cast<double>(similarity) * 100.0);
}

WString FormatLogLine(std::int32_t unitIndex, std::int32_t pieceCounter, float similarity,
                      const WString& piece) {
    WString line = FormatResultLine(unitIndex, pieceCounter, similarity);
    line += u"    ";
    line += piece;
    return line;
}

std::int32_t RemainingMinutes(std::uint32_t firstDurationMs, std::int32_t totalPieceCount,
                              std::int32_t pieceCounter) {
    // Signed 32-bit arithmetic as the estimate always had; wrap-around stays defined.
    std::uint32_t product =
        (firstDurationMs + 300u) * static_cast<std::uint32_t>(totalPieceCount - pieceCounter);
    std::int32_t m = static_cast<std::int32_t>(product);
    return m / 1000 / 60;
}

bool RunCheckEngine(EngineRun& run) {
    RunState& state = *run.state;
    ResultModel& results = *run.results;
    const EngineSettings& settings = run.settings;

    // Every check works in a folder of its own inside the private folder, removed when the
    // engine returns; a killed check's folder is swept by the next one.
    std::string privateDir = settings.tempDir;
    if (privateDir.empty()) {
        PrivateDir found = FindPrivateDir();
        if (found.path.empty()) return Stop(state, kLogFailureText, found.problem);
        privateDir = found.path;
    }
    CreatedWorkFolder created = WorkFolder::Create(privateDir);
    if (!created.folder) return Stop(state, kLogFailureText, created.problem);
    std::unique_ptr<WorkFolder> work = std::move(created.folder);
    const std::string dir = work->Path();
    run.workDir = dir;

    FetchContext fetch;
    fetch.notices = state.notices;
    fetch.keepGoing = &state.keepGoing;
    fetch.prompt = run.prompt;
    fetch.settings = settings.fetch;
    // A run that takes no pause after a piece takes none before an attempt either; repeated
    // failures still back off.
    if (settings.pauseMaxMs <= 0) fetch.settings.firstPauseMs = 0;
    fetch.tempDir = dir;
    const std::string searchHost = fetch.SearchHost();

    const std::string logPath = dir + kCheckLogName;
    UniqueFd logFd(CreateFreshFile(logPath));
    if (!logFd) {
        const int e = errno;
        return Stop(state, kLogFailureText, logPath + "：" + DescribeError(e));
    }

    // Scored pieces are journalled as they are scored; a resumed check takes them from there.
    ResumeJournal::SweepOld(privateDir);
    std::unique_ptr<ResumeJournal> journal =
        run.journalPath.empty() ? nullptr
                                : ResumeJournal::Open(run.journalPath, run.journalKey, run.resume);
    PieceOutput output(logFd.Get(), journal.get());

    std::mt19937 random(TickMs());
    const std::int32_t pauseMin = std::max(0, settings.pauseMinMs);
    const std::int32_t pauseMax = std::max(pauseMin, settings.pauseMaxMs);
    std::uniform_int_distribution<std::int32_t> pauseDraw(pauseMin, pauseMax);

    std::int32_t unitIndex = 0;
    std::int32_t pieceCounter = 0;
    std::uint32_t firstDuration = 0;
    std::vector<float> pieceSimilarities;
    MatchList matches;
    MatchSourceList sources;

    // Without pauses the next piece's request goes out as soon as this piece's score has
    // decided which piece that is and its notices are out; the piece's journal record, log line
    // and result are kept while the service answers. One request is still out at a time, in
    // the same order; a page file kept for diagnosis is written by the plain download.
    std::optional<PageTransfer> ahead;
    if (pauseMax <= 0 && !fetch.settings.keepPageFiles) {
        ahead.emplace();
        fetch.pages = &*ahead;
    }
    std::uint32_t aheadSince = 0;  // when the request out ahead was sent, and for which piece
    std::size_t aheadUnit = 0;
    std::size_t aheadPiece = 0;

    const CheckUnitList empty;
    const CheckUnitList& units = state.unitList != nullptr ? *state.unitList : empty;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const CheckUnit& unit = units[u];
        if (!state.keepGoing.load()) return Abandon(state);
        pieceSimilarities.clear();
        for (std::size_t p = 0; p < unit.pieces.size(); ++p) {
            const WString& piece = unit.pieces[p];
            // Too short to query: counted as handled, left out of the unit's figure.
            if (piece.size() <= kShortPieceLength) {
                ++pieceCounter;
                continue;
            }
            const bool sentAhead = ahead && ahead->Started() && aheadUnit == u && aheadPiece == p;
            const std::uint32_t t0 = sentAhead ? aheadSince : TickMs();
            PieceScore score;
            score.unit = unitIndex;
            score.piece = static_cast<std::int32_t>(pieceSimilarities.size());
            const JournalRecord* earlier =
                journal ? journal->Find(unitIndex, pieceCounter, piece) : nullptr;
            if (earlier != nullptr) {
                // Scored by the interrupted check: the same score, without asking again.
                score.similarity = earlier->similarity;
                score.passage = earlier->passage;
                score.source = earlier->source;
            } else {
                const std::string url = sentAhead ? ahead->Url() : BuildQueryUrl(piece, searchHost);
                const std::string path = PageFilePath(dir, unitIndex, pieceCounter);
                matches.clear();
                sources.clear();
                FetchResultPage(path, url, matches, fetch, &sources);
                // A page file written only to answer a verification page goes; kept ones stay.
                if (fetch.pageFileWritten && !fetch.settings.keepPageFiles) ::unlink(path.c_str());
                // Stopped while retrying: nothing was learnt, and the run is over.
                if (fetch.abandoned) {
                    // The user chose to stop because the code image could not be had.
                    if (fetch.imageGivenUp) return Stop(state, kImageStopText, {});
                    // Nobody can type a code any more: every later query would ask again.
                    if (fetch.promptEnded) return Stop(state, kNoAnswerStopText, {});
                    return Abandon(state);
                }
                // A page that cannot be stored would only be fetched again and again.
                if (fetch.fileError != 0) {
                    return Stop(state, kPageWriteFailureText,
                                fetch.failedFile + "：" + DescribeError(fetch.fileError));
                }
                std::size_t best = 0;
                score.similarity = ScorePiece(piece, matches, &best);
                if (best < matches.size())
                    score.passage = matches[best].substr(0, kMaxKeptPassageLength);
                if (best < sources.size()) score.source = sources[best];
            }
            const float s = score.similarity;
            const bool brokeOff = static_cast<double>(s) >= kFlagThreshold;
            const WString resultLine = FormatResultLine(unitIndex, pieceCounter, s);
            // A paced check writes each piece as soon as it is scored; without a pause the
            // pieces go by groups.
            const std::int32_t pause = earlier != nullptr ? 0 : pauseDraw(random);
            // What the run keeps of the piece: its journal record, its check log line, its
            // score in the results.
            const auto keepPiece = [&] {
                // Journalled unless it came from the journal.
                std::optional<JournalRecord> record;
                if (journal && earlier == nullptr) {
                    record.emplace();
                    record->unit = unitIndex;
                    record->counter = pieceCounter;
                    record->piece = piece;
                    record->similarity = score.similarity;
                    record->pieceInUnit = score.piece;
                    record->passage = score.passage;
                    record->source = score.source;
                }
                pieceSimilarities.push_back(s);
                results.pieceScores.push_back(std::move(score));
                if (static_cast<double>(s) > kListedSourceThreshold)
                    results.similarSources.emplace(piece, s);
                output.Add(resultLine + u"    " + piece, record ? &*record : nullptr);
                if (pause > 0) output.Write();
            };
            if (!ahead) keepPiece();
            if (state.notices != nullptr) state.notices->Send(NoticeTopic::ResultLine, resultLine);

            const std::uint32_t d = TickMs() - t0;
            if (firstDuration == 0 && earlier == nullptr) firstDuration = d;
            const std::int32_t m =
                RemainingMinutes(firstDuration, state.totalPieceCount, pieceCounter);
            SendStatus(state, NoticeKind::Progress,
                       FormatW("请稍等，您的文章正在检测中.....%d/%d(大概还需要%d分钟完成！)",
                               pieceCounter, state.totalPieceCount, m));
            if (ahead) {
                // The next piece is asked now, once the notices of this one are out (so a stop
                // they bring is seen before a later unit is asked), unless the journal has it
                // or it lies past a unit boundary of a stopped run (a started unit is
                // finished, as below).
                const std::optional<NextQuery> next =
                    FindNextQuery(units, u, p, pieceCounter + 1, brokeOff);
                if (next && (!next->laterUnit || state.keepGoing.load())) {
                    const auto nextUnit = static_cast<std::int32_t>(next->unit);
                    const WString& nextPiece = units[next->unit].pieces[next->piece];
                    if (!journal || journal->Find(nextUnit, next->counter, nextPiece) == nullptr) {
                        aheadSince = TickMs();
                        aheadUnit = next->unit;
                        aheadPiece = next->piece;
                        ahead->Start(BuildQueryUrl(nextPiece, searchHost), fetch);
                    }
                }
                keepPiece();
            }
            ++pieceCounter;

            if (pause > 0) SleepUnlessStopped(pause, fetch);
            if (brokeOff) break;
        }
        // A unit with no piece long enough to query (pieceSimilarities empty) is too short
        // to check and scores 0.
        const float unitSimilarity = AverageSimilarity(pieceSimilarities, true);
        if (static_cast<double>(unitSimilarity) >= kFlagThreshold) {
            results.flaggedUnits.push_back(unitIndex);
            // What a flagged unit found is worth keeping at once.
            output.Sync();
        }
        results.unitSimilarities.push_back(unitSimilarity);
        ++unitIndex;
    }
    if (!state.keepGoing.load()) return Abandon(state);

    // A check killed while its report is written resumes without asking again.
    output.Write();
    SendStatus(state, NoticeKind::Progress, u"正在生成报告文档......");
    run.report = run.writeReports ? run.writeReports(state, results) : ReportOutcome{};
    logFd.Reset();
    // Every piece is scored: nothing is left to resume, unless the report could not be
    // written (a full disk, say): then the next check takes every score from the journal.
    if (journal && (!run.writeReports || run.report->written)) journal->Finish();

    const float overall = OverallSimilarity(results.unitSimilarities, state.unitList);
    SendStatus(state, NoticeKind::Done,
               FormatW("相似度为：%0.2f%%", static_cast<double>(overall) * 100.0));
    return true;
}

}  // namespace orvanta
