// --corpus: the corpus indexed into the user's cache and served by an in-process
// orvanta-searchd on loopback.
#pragma once

#include <string>

namespace orvanta::cli {

// The absolute form of a path, also for one that does not exist.
std::string AbsolutePath(const std::string& path);
// The absolute form of a document's path: its folder resolved, its own name as given, so that
// the report goes beside a link the user named rather than beside the link's target.
std::string DocumentPath(const std::string& path);
// Why a document cannot be read at all (missing, a folder, unreadable); empty when it may be.
std::string DocumentProblem(const std::string& path);
// Why the report of `document` could not be written in `reportFolder`, found out before
// any query is spent: the folder does not take a new file (read-only, no permission) or has
// less free space than the report and the marked copy need. Empty when it can; else the
// folder and the system's reason.
std::string ReportFolderProblem(const std::string& document, const std::string& reportFolder);
// Where the corpus index is kept between runs; empty when no private folder is available.
std::string IndexCachePath(const std::string& corpusDir);

}  // namespace orvanta::cli
