// Whole-process figures of the document engine, run by document_bench.py under wait4 for peak
// memory: "read FILE" reads the paragraphs as the reading thread does; "report FILE TEMPLATE"
// reads, cuts, flags every fifth unit and writes the report beside FILE; "floor FILE" is what
// no reading can do without: the main part unzipped (libzip) and parsed by a streaming parser
// (libxml2's reader), nothing kept; "replace FILE" is what no report as large as FILE can do
// without: FILE's bytes written to a temporary and renamed over FILE.replaced, as a report
// replaces the one of an earlier check.
#include <fcntl.h>
#include <libxml/xmlreader.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orvanta/core/document/reader.h"
#include "orvanta/core/report/report_writer.h"

namespace {

struct CountingSink : orvanta::NoticeSink {
    long notices = 0;
    void Send(orvanta::NoticeTopic, const orvanta::StatusNotice&) override { ++notices; }
    void Send(orvanta::NoticeTopic, const orvanta::WString&) override {}
};

double Ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

}  // namespace

// The main part's bytes through libzip, then every node of them through libxml2's reader.
int Floor(const char* path) {
    int error = 0;
    zip_t* archive = zip_open(path, ZIP_RDONLY, &error);
    if (!archive) return 1;
    zip_file_t* part = zip_fopen(archive, "word/document.xml", 0);
    if (!part) return 1;
    std::string xml;
    char buffer[1 << 16];
    for (zip_int64_t n; (n = zip_fread(part, buffer, sizeof buffer)) > 0;)
        xml.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(part);
    zip_close(archive);
    xmlTextReaderPtr reader =
        xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, 0);
    if (!reader) return 1;
    long nodes = 0;
    int rc = 0;
    while ((rc = xmlTextReaderRead(reader)) == 1) ++nodes;
    xmlFreeTextReader(reader);
    std::printf("floor      %zu bytes, %ld nodes\n", xml.size(), nodes);
    return rc == 0 ? 0 : 1;
}

// FILE's bytes, read and written 1 MiB at a time as the report writer does, then the
// temporary renamed into place.
int Replace(const char* path) {
    const std::string target = std::string(path) + ".replaced";
    const std::string temporary = target + ".tmp";
    std::FILE* in = std::fopen(path, "rb");
    if (!in) return 1;
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return 1;
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (std::size_t n; ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
        ok = ::write(out, buffer.data(), n) == static_cast<ssize_t>(n);
    std::fclose(in);
    ok = ::close(out) == 0 && ok;
    return ok && std::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && !std::strcmp(argv[1], "floor")) return Floor(argv[2]);
    if (argc == 3 && !std::strcmp(argv[1], "replace")) return Replace(argv[2]);
    if (argc < 3 || (std::strcmp(argv[1], "read") && std::strcmp(argv[1], "report")) ||
        (!std::strcmp(argv[1], "report") && argc < 4)) {
        std::fprintf(stderr,
                     "usage: document_bench_tool read FILE | report FILE TEMPLATE | floor FILE | "
                     "replace FILE\n");
        return 2;
    }
    using namespace orvanta;
    const std::string path = argv[2];
    auto start = std::chrono::steady_clock::now();
    LimitKeyList keys;
    DocumentReadContext context(keys);
    CheckUnitList units;
    CountingSink sink;
    PrepareDocumentRead(context, &sink, path, &units);
    ReadDocumentThread(context);
    const double readMs = Ms(start);
    std::printf("read       %.1f ms  %zu units, %d pieces, %d characters, %ld notices\n", readMs,
                units.size(), context.totalPieceCount, context.characterCount, sink.notices);
    if (units.empty()) return 1;
    if (!std::strcmp(argv[1], "read")) return 0;

    auto reportStart = std::chrono::steady_clock::now();
    ResultModel model;
    for (std::size_t k = 0; k < units.size(); ++k) {
        model.unitSimilarities.push_back(k % 5 == 0 ? 0.9f : 0.1f);
        if (k % 5 == 0) model.flaggedUnits.push_back(static_cast<std::int32_t>(k));
        if (k % 40 == 0) model.similarSources[units[k].pieces.front()] = 0.5f;
    }
    ReportInputs inputs;
    inputs.documentPath = path;
    inputs.unitList = &units;
    inputs.totalPieceCount = context.totalPieceCount;
    inputs.documentCharCount = context.characterCount;
    inputs.templatePath = argv[3];
    ReportOutcome result = WriteCheckReports(inputs, model);
    std::printf("report     %.1f ms  %s%s\n", Ms(reportStart),
                result.written ? "written " : "FAILED ",
                result.written ? result.reportPath.c_str() : result.error.c_str());
    return result.written ? 0 : 1;
}
