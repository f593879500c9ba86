#include "orvanta/core/report/report_problem.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "common/platform.h"

namespace orvanta {
namespace {

std::string FolderOf(const std::string& path) {
    const std::string::size_type slash = LastPathSeparator(path);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The writer's messages end in ": " and the system's reason.
std::string TrailingReason(const std::string& error) {
    const std::string::size_type colon = error.rfind(": ");
    return colon == std::string::npos ? error : error.substr(colon + 2);
}

bool Names(const std::string& reason, std::initializer_list<int> errors) {
    for (int e : errors)
        if (reason == std::strerror(e)) return true;
    return false;
}

}  // namespace

ReportProblem DiagnoseSaveProblem(const std::string& reportPath, const std::string& error) {
    ReportProblem problem;
    problem.path = reportPath;
    problem.systemReason = TrailingReason(error);
    const std::string& reason = problem.systemReason;
    const std::string folder = FolderOf(reportPath);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        problem.kind = ReportProblemKind::FolderMissing;
        if (reason.empty()) problem.systemReason = std::strerror(ENOENT);
        return problem;
    }
    // What the system said decides; the folder itself where it said nothing usable.
    if (Names(reason, {ENOSPC, EDQUOT})) {
        problem.kind = ReportProblemKind::NoSpace;
    } else if (Names(reason, {EROFS})) {
        problem.kind = ReportProblemKind::ReadOnly;
    } else if (Names(reason, {EACCES, EPERM})) {
        problem.kind = ReportProblemKind::NoPermission;
    } else if (Names(reason, {EFBIG})) {
        problem.kind = ReportProblemKind::FileTooLarge;
    } else if (Names(reason, {ENOENT, ENOTDIR})) {
        problem.kind = ReportProblemKind::FolderMissing;
    } else if (::access(folder.c_str(), W_OK) != 0) {
        const int e = errno;
        problem.kind = e == EROFS ? ReportProblemKind::ReadOnly : ReportProblemKind::NoPermission;
        problem.systemReason = std::strerror(e);
    } else {
        struct statvfs fs {};
        if (::statvfs(folder.c_str(), &fs) == 0 && fs.f_bavail == 0) {
            problem.kind = ReportProblemKind::NoSpace;
            problem.systemReason = std::strerror(ENOSPC);
        } else {
            problem.kind = ReportProblemKind::Other;
        }
    }
    return problem;
}

ReportProblem DiagnoseTemplateProblem(const std::string& templatePath, const std::string& error) {
    ReportProblem problem;
    problem.path = templatePath;
    struct stat info {};
    if (::stat(templatePath.c_str(), &info) != 0) {
        problem.kind = ReportProblemKind::TemplateMissing;
        problem.systemReason = std::strerror(errno);
    } else {
        problem.kind = ReportProblemKind::TemplateUnusable;
        problem.systemReason = error;
    }
    return problem;
}

const char* ReportProblemCode(ReportProblemKind kind) {
    switch (kind) {
        case ReportProblemKind::None:
            return "";
        case ReportProblemKind::NoSpace:
            return "no-space";
        case ReportProblemKind::NoPermission:
            return "no-permission";
        case ReportProblemKind::FolderMissing:
            return "folder-missing";
        case ReportProblemKind::ReadOnly:
            return "read-only";
        case ReportProblemKind::FileTooLarge:
            return "file-too-large";
        case ReportProblemKind::TemplateMissing:
            return "template-missing";
        case ReportProblemKind::TemplateUnusable:
            return "template-unusable";
        case ReportProblemKind::Other:
            return "write-failed";
    }
    return "write-failed";
}

std::string ReportProblemSummary(const ReportProblem& problem) {
    std::string text = ReportProblemCode(problem.kind);
    if (!problem.systemReason.empty()) text += ": " + problem.systemReason;
    return text;
}

std::string ReportProblemText(const ReportProblem& problem) {
    const std::string folder = FolderOf(problem.path);
    std::string text;
    switch (problem.kind) {
        case ReportProblemKind::None:
            return {};
        case ReportProblemKind::NoSpace:
            text = "磁盘空间不足，报告无法保存到：" + folder;
            break;
        case ReportProblemKind::NoPermission:
            text = "没有写入权限，报告无法保存到：" + folder;
            break;
        case ReportProblemKind::FolderMissing:
            text = "文件夹已不存在，报告无法保存到：" + folder;
            break;
        case ReportProblemKind::ReadOnly:
            text = "磁盘为只读，报告无法保存到：" + folder;
            break;
        case ReportProblemKind::FileTooLarge:
            text = "报告超出系统允许的文件大小：" + problem.path;
            break;
        case ReportProblemKind::TemplateMissing:
            text = "找不到报告模板：" + problem.path;
            break;
        case ReportProblemKind::TemplateUnusable:
            text = "报告模板无法使用：" + problem.path;
            break;
        case ReportProblemKind::Other:
            text = "报告无法写入";
            if (!problem.systemReason.empty()) text += "（" + problem.systemReason + "）";
            text += "：" + problem.path;
            break;
    }
    return text;
}

}  // namespace orvanta
