// Telling why a report was not written: finding the kind from what the writer said and from
// the folder itself, and saying it to a user (Chinese) or a program (a short English code).
#pragma once

#include <string>

#include "orvanta/core/status/report_problem.h"

namespace orvanta {

// A save of `reportPath` failed with the writer's `error` (which ends in the system's reason):
// a look at the folder (there, writable, room left) and that reason give the kind.
ReportProblem DiagnoseSaveProblem(const std::string& reportPath, const std::string& error);
// The template at `templatePath` could not be used.
ReportProblem DiagnoseTemplateProblem(const std::string& templatePath, const std::string& error);

// "no-space", "no-permission", "folder-missing", "read-only", "file-too-large",
// "template-missing", "template-unusable", "write-failed"; empty for None.
const char* ReportProblemCode(ReportProblemKind kind);
// The code and the system's reason, "no-space: No space left on device".
std::string ReportProblemSummary(const ReportProblem& problem);
// What happened and why, in Chinese, naming the folder or the template (UTF-8):
// "磁盘空间不足，报告无法保存到：/home/s/论文".
std::string ReportProblemText(const ReportProblem& problem);

}  // namespace orvanta
