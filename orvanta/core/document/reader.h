// Reading the user's document on the document-reading thread: the paragraphs that can be
// checked, their numbers, and the character count (no spaces).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/text.h"
#include "orvanta/core/document/check_units.h"
#include "orvanta/core/status/run_state.h"
#include "word/docx.h"

namespace orvanta {

// The texts of the reading (exactly as the user sees them).
inline constexpr const char* kReadStartText = "正在读取word内容......";
inline constexpr const char* kReadProgressFormat = "正在读取word内容......(%d/%d)";
inline constexpr const char* kReadDoneText = "读取word内容完成!";
inline constexpr const char* kReadFailureText =
    "读取word文档内容失败！请检查是否安装了office和word文档是否完整！";
// A password-protected (encrypted) document: it cannot be read without its password.
inline constexpr const char* kPasswordProtectedText = "文档受密码保护，无法读取";
inline constexpr const char* kNoWordText = "本机没有安装word产品！";
// What is shown for it: only LibreOffice reads these formats here, so the text says what to do.
inline constexpr const char* kNoLibreOfficeText =
    "本机没有安装word产品！请安装 LibreOffice，或把文档另存为 .docx 后再检测。";
inline constexpr const char* kNoComText = "无法初始化COM的动态链接库！";

// What a reading keeps for the report step: the package read and its main and styles parts
// as parsed.
struct ReadDocument {
    std::string docxPath;  // the document itself, or its conversion
    std::string stamp;  // ConversionStamp(docxPath) when it was read: a changed file is read anew
    std::shared_ptr<word::ParsedPart> mainPart;
    std::shared_ptr<word::ParsedPart> stylesPart;  // null: none could be read
};

// Everything the reading thread works on, handed over explicitly (one per run controller).
struct DocumentReadContext {
    explicit DocumentReadContext(const LimitKeyList& keys) : limitKeys(keys) {}

    NoticeSink* notices = nullptr;      // target of the NoticeTopic::ReadStatus notices
    std::string documentPath;           // native (UTF-8) path as chosen by the user
    CheckUnitList* unitList = nullptr;  // destination of FillCheckUnitList
    const LimitKeyList& limitKeys;
    MessagePort* messagePort = nullptr;  // message boxes ("本机没有安装word产品！")
    DocumentOutline* outline = nullptr;  // destination of the headings (may be null)
    std::int32_t totalPieceCount = 0;
    std::int32_t characterCount = 0;
};

// The .docx that stands for a document: the document itself when it is a WordprocessingML
// package, else its LibreOffice conversion, kept in the private temporary folder so that the
// marked copy is made from the very file that was read (same paragraph numbering).
struct DocxSource {
    bool ok = false;
    std::string docxPath;
    bool converted = false;
    bool notInstalled = false;  // conversion needed and LibreOffice missing
    bool noTempDir = false;     // conversion needed and the private temporary folder unusable
    bool passwordProtected = false;
    std::string error;
};
DocxSource AcquireDocx(const std::string& documentPath);
// The message box for a failed acquisition, if it calls for one.
void ShowAcquireMessage(const DocxSource& source, MessagePort* messages);
// Where the kept conversion of `documentPath` and its stamp (the document's path, size and
// modification time when it was converted) live; empty when the private folder is unusable.
struct ConversionCache {
    std::string docxPath;
    std::string stampPath;
};
ConversionCache ConversionCacheFor(const std::string& documentPath);
// The stamp the document has now; empty when it cannot be read.
std::string ConversionStamp(const std::string& documentPath);
// Deletes the kept conversion of `documentPath`, if any (the report step's end).
void ReleaseConvertedDocx(const std::string& documentPath);

class WordDocumentReader {
public:
    explicit WordDocumentReader(std::string documentPath, MessagePort* messages = nullptr);
    ~WordDocumentReader();
    WordDocumentReader(const WordDocumentReader&) = delete;
    WordDocumentReader& operator=(const WordDocumentReader&) = delete;

    // Finds (or converts) the package and reads its main story. False when the document
    // cannot be read. When a conversion is needed, "本机没有安装word产品！" goes to the message
    // port if LibreOffice is missing, "无法初始化COM的动态链接库！" if the private temporary
    // folder it works in cannot be used.
    bool OpenDocumentInWord();
    // Opens, counts the characters, fills `paragraphs` with the kept paragraphs and
    // sends one progress notice per paragraph taken up; closes in every case.
    bool ReadParagraphs(NoticeSink* notices, ParagraphMap& paragraphs);
    std::int32_t characterCount() const { return m_characterCount; }
    // The headings met by ReadParagraphs.
    const DocumentOutline& outline() const { return m_outline; }
    // What ReadParagraphs parsed, for the report step (null when the reading failed).
    std::shared_ptr<ReadDocument> TakeReading() { return std::move(m_reading); }
    // Releases the story; safe to call any number of times.
    void CloseWord();

    // After OpenDocumentInWord: the package actually read and why opening failed.
    const std::string& docxPath() const { return m_docxPath; }
    const std::string& error() const { return m_error; }
    // Opening failed because the document is password-protected.
    bool passwordProtected() const { return m_passwordProtected; }

private:
    bool m_passwordProtected = false;
    std::string m_documentPath;
    MessagePort* m_messages = nullptr;
    std::string m_docxPath;
    std::string m_error;
    word::MainStory m_story;
    bool m_open = false;
    std::int32_t m_characterCount = 0;
    DocumentOutline m_outline;
    std::shared_ptr<ReadDocument> m_reading;
};

// Set-up of a reading, right before the thread starts: stores the context and zeroes both
// counters.
void PrepareDocumentRead(DocumentReadContext& context, NoticeSink* notices,
                         const std::string& documentPath, CheckUnitList* unitList);

// The document-reading thread's procedure: reads, fills the unit list, ends with Done or
// Failure.
void ReadDocumentThread(DocumentReadContext& context);

}  // namespace orvanta
