// The report step: the marked copy of the document (flagged paragraphs in red) and the
// similarity report built from the template orvanta.dm, saved next to the document.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "orvanta/core/document/check_units.h"
#include "orvanta/core/document/reader.h"
#include "orvanta/core/engine/result_model.h"
#include "orvanta/core/report/analysis.h"
#include "orvanta/core/status/run_state.h"
#include "word/editor.h"
#include "word/package.h"

namespace orvanta {

// The names of a document's report and marked copy (ReportNames, in the run record), derived
// from the document path: the one rule for them. The base is the path without the extension
// of its file name (a dot in a folder name is not an extension); the title is the file name
// without its extension; the marked copy is base + "_抄袭比对.doc", the report base +
// "_文章相似度检测报告.doc".
ReportNames DeriveReportNames(const std::string& documentPath);

// GetModuleDir() + "/orvanta.dm".
std::string DefaultTemplatePath();

// Paragraph number -> text of the paragraphs to colour, ascending by number.
using MarkedParagraphMap = std::map<std::int32_t, WString>;

// The report's line for a part of the document that is damaged and left out.
WString DamagedPartText(word::StoryPart part);

struct ReportInputs {
    std::string documentPath;
    ReportNames names;    // empty: DeriveReportNames(documentPath)
    std::string siteUrl;  // the maker's site, in the header line
    const CheckUnitList* unitList = nullptr;
    const DocumentOutline* outline = nullptr;  // chapters and the reference list (may be null)
    std::int32_t totalPieceCount = 0;
    std::int32_t documentCharCount = 0;
    std::string templatePath;  // empty: DefaultTemplatePath()
};

// The report step, run on the engine's thread after the last unit. Builds the marked-paragraph
// map, writes the marked copy, writes the report, deletes the marked copy. Never leaves a
// half-written report at the final path; `messages` (may be null) gets the message boxes.
ReportOutcome WriteCheckReports(const ReportInputs& inputs, const ResultModel& results,
                                MessagePort* messages = nullptr);
// The same, reading the inputs (the names and the site too) from the run state.
ReportOutcome WriteCheckReports(const RunState& run, const ResultModel& results,
                                MessagePort* messages = nullptr,
                                const std::string& templatePath = {});

class MarkedCopyWriter {
public:
    void SetDocument(const std::string& documentPath, const MarkedParagraphMap* marked) {
        m_documentPath = documentPath;
        m_marked = marked;
    }
    void SetMessagePort(MessagePort* messages) { m_messages = messages; }
    // The check's reading of the document (may be null): without colouring, a copy of the
    // same, unchanged package takes its main part from it instead of inflating it again.
    void SetReading(std::shared_ptr<ReadDocument> reading) { m_reading = std::move(reading); }
    // The copy with every listed paragraph red (each run and the paragraph mark), in memory;
    // `colour` false leaves the colouring to whoever merges it (ParagraphNumbers). False when
    // the document cannot be opened.
    bool BuildMarkedCopy(word::Package& copy, bool colour = true);
    // After BuildMarkedCopy: the copy's main and styles parts as the reading parsed them, for
    // the merge; null when the copy has its own.
    word::ParsedPart* MainPart() const { return m_mainPart.get(); }
    word::ParsedPart* StylesPart() const { return m_stylesPart.get(); }
    // The numbers of the paragraphs to colour.
    std::set<std::int32_t> ParagraphNumbers() const;
    const std::string& error() const { return m_error; }

private:
    std::string m_documentPath;
    const MarkedParagraphMap* m_marked = nullptr;
    MessagePort* m_messages = nullptr;
    std::shared_ptr<ReadDocument> m_reading;
    std::shared_ptr<word::ParsedPart> m_mainPart, m_stylesPart;
    // For a document changed since its reading: where its flagged texts now stand.
    std::optional<std::set<std::int32_t>> m_renumbered;
    std::string m_error;
};

class ReportWriter {
public:
    void SetTemplatePath(const std::string& templatePath) { m_templatePath = templatePath; }
    void SetSiteUrl(const std::string& siteUrl) { m_siteUrl = siteUrl; }
    void SetMessagePort(MessagePort* messages) { m_messages = messages; }
    // The added blocks after the source list (none when not set).
    void SetAnalysis(const ReportAnalysis* analysis) { m_analysis = analysis; }
    // The marked copy to insert, already in memory (null: there is none), with the
    // paragraphs still to colour as it comes in (null: none). Without this call the report
    // reads the marked copy from its file.
    // `mainPart`, `stylesPart` (may be null): the marked copy's parts as parsed, which the
    // merge uses up.
    void SetMarkedCopy(const word::Package* marked, const word::ParagraphColour* colour = nullptr,
                       word::ParsedPart* mainPart = nullptr,
                       word::ParsedPart* stylesPart = nullptr) {
        m_markedGiven = true;
        m_marked = marked;
        m_colour = colour;
        m_markedMain = mainPart;
        m_markedStyles = stylesPart;
    }
    // Creates the report from the template, fills header and summary, inserts the marked copy
    // and saves under the report name (temporary name + rename).
    ReportOutcome WriteReport(const ReportNames& names, const SimilarSourceMap& sources,
                              float similarity, std::int32_t sentenceCount, std::int32_t length);

private:
    std::string m_templatePath;
    std::string m_siteUrl;
    MessagePort* m_messages = nullptr;
    const ReportAnalysis* m_analysis = nullptr;
    bool m_markedGiven = false;
    const word::Package* m_marked = nullptr;
    const word::ParagraphColour* m_colour = nullptr;
    word::ParsedPart* m_markedMain = nullptr;
    word::ParsedPart* m_markedStyles = nullptr;
};

// "VIP" + %Y%m%d%H%M%S + weekday (1 = Sunday) + two-digit draw (01..98).
WString MakeReportNumber();
// The same from a given local time (null: the time could not be computed) and draw a (the
// raw pseudo-random value; a mod 98 is used).
WString MakeReportNumber(const std::tm* localTime, unsigned draw);

}  // namespace orvanta
