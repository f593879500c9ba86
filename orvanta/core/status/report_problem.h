// Why a check's report could not be written, as the report step found it: what kind of trouble,
// the file it concerns and the system's own words. The desktop program says it in Chinese,
// orvanta-check as a short English code with the system's reason.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta {

enum class ReportProblemKind : std::uint8_t {
    None,
    NoSpace,           // the disk (or the user's quota) is full
    NoPermission,      // the folder may not be written
    FolderMissing,     // the document's folder is gone
    ReadOnly,          // the folder is on a read-only file system
    FileTooLarge,      // the system's file-size limit
    TemplateMissing,   // no report template orvanta.dm
    TemplateUnusable,  // a report template that cannot be read as one
    Other,             // anything else; systemReason says what
};

struct ReportProblem {
    ReportProblemKind kind = ReportProblemKind::None;
    // The report's path (never a temporary beside it), or the template's for a template kind.
    std::string path;
    std::string systemReason;  // strerror's text, or the writer's own words; may be empty
};

}  // namespace orvanta
