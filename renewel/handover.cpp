#include "handover.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "common/platform.h"
#include "common/regular_file.h"
#include "download.h"
#include "installer.h"

namespace renewel {
namespace {

// A small regular file read close-on-exec, so no started program inherits it.
std::string ReadSmallFile(const std::string& path) {
    std::string text;
    const orvanta::UniqueFd fd = orvanta::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
    if (!fd) return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd.Get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Where a process works, from /proc; Windows has no such list: "" there, and a checker the
// hand-over gives up on starts again in its own folder.
std::string ReadLink(const std::string& path) {
#ifdef _WIN32
    return {};
#else
    char buffer[4096];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? std::string(buffer, n) : "";
#endif
}

}  // namespace

std::string SignatureUrlFor(const std::string& setupUrl) {
    return setupUrl + ".minisig";
}

HandOverReport RunHandOver(const UpdateInfo& info, const HandOverConfig& config,
                           DownloadDialogPort& dialog) {
    HandOverReport report;
    auto log = [&](const char* what) {
        std::fprintf(stderr, "Renewel: %s: %s\n", what, report.why.c_str());
    };
    if (config.installerFile.empty()) {
        report.why = "no private folder for the download";
        log("the update cannot be downloaded");
        return report;
    }
    // Never backwards: an offer that is not newer than what is installed is not fetched.
    if (!VersionIsHigher(info.version, config.installedVersion)) {
        report.result = HandOverResult::Refused;
        report.why = "version " + info.version + " is not newer than the installed " +
                     config.installedVersion;
        log("the update was refused");
        return report;
    }
    // Look before fetching anything: a folder we cannot replace means no update at all.
    report.folder = CheckProgramFolder(config.installDir);
    if (!report.folder.replaceable) {
        report.result = HandOverResult::NotReplaceable;
        report.why = report.folder.blocker + ": " + report.folder.cause;
        log("the program folder cannot be replaced; Orvanta keeps running");
        return report;
    }

    const std::string signatureFile = config.installerFile + ".minisig";
    auto removeFiles = [&] {
        ::unlink(config.installerFile.c_str());
        ::unlink(signatureFile.c_str());
    };
    // Started again where it ran (its limit-key list is read from its working folder).
    std::string checkerDir = config.checkerProgram.substr(0, config.checkerProgram.rfind('/') + 1);
    // Whatever stops the hand-over leaves no installer behind and the user with a running
    // Orvanta: until a verified installer is about to start, it was never ended.
    auto giveUp = [&](HandOverResult result, const char* what) {
        removeFiles();
        report.result = result;
        log(what);
        if (report.terminatedPid > 0 && !config.checkerProgram.empty()) {
            for (const std::string& dir : {checkerDir, std::string("/")}) {
                report.restartedPid = StartDetached(config.checkerProgram, dir, "");
                if (report.restartedPid > 0) break;
            }
            if (report.restartedPid == 0)
                std::fprintf(stderr, "Renewel: Orvanta could not be started again: %s\n",
                             config.checkerProgram.c_str());
        }
        return report;
    };
    removeFiles();

    switch (dialog.RunDownloadDialog(info.setupUrl, config.installerFile)) {
        case TransferResult::Complete:
            break;
        case TransferResult::Stopped:
            report.why = "the download was cancelled";
            return giveUp(HandOverResult::Cancelled, "no update");
        case TransferResult::Failed:
            report.why = "the installer's address cannot be fetched: " + info.setupUrl;
            return giveUp(HandOverResult::DownloadFailed, "the installer could not be downloaded");
    }

    DownloadHooks hooks;
    hooks.maxBytes = kMaxSignatureBytes;
    hooks.deadline = kDescriptionDeadline;
    std::string signature;
    if (DownloadToFile(SignatureUrlFor(info.setupUrl), signatureFile, hooks))
        signature = ReadSmallFile(signatureFile);
    ::unlink(signatureFile.c_str());

    std::string comment;
    report.signature =
        VerifyFileSignature(config.installerFile, signature, config.publisherKey, &comment);
    if (report.signature != SignatureCheck::Valid) {
        report.why = DescribeSignatureCheck(report.signature);
        return giveUp(HandOverResult::Refused, "the downloaded installer was refused and deleted");
    }
    // The bytes are the publisher's; they must also be the release this program installs, under
    // the name it is published as, whatever address the description gives.
    const SignedRelease release = ParseTrustedComment(comment);
    if (release.file != kInstallerName) {
        report.why =
            "it is signed as file \"" + release.file + "\", not \"" + kInstallerName + "\"";
        return giveUp(HandOverResult::Refused, "the downloaded installer was refused and deleted");
    }
    if (release.version.empty() || release.version != info.version) {
        report.why =
            "it is signed as version \"" + release.version + "\", not \"" + info.version + "\"";
        return giveUp(HandOverResult::Refused, "the downloaded installer was refused and deleted");
    }

    // Only now, with a verified installer on disk, is Orvanta ended: the one of this program
    // folder, never another installation's.
    if (pid_t pid = orvanta::FindProcessByProgram(config.checkerProgram); pid > 0) {
        std::string cwd = ReadLink("/proc/" + std::to_string(pid) + "/cwd");
        if (orvanta::TerminateProcessById(pid)) {
            report.terminatedPid = pid;
            if (!cwd.empty() && cwd.front() == '/' && cwd.find(" (deleted)") == std::string::npos)
                checkerDir = cwd;
        }
    }
    report.installerPid = StartInstaller(config.installerFile, config.installDir, config.logFile);
    if (report.installerPid == 0) {
        report.why = config.installerFile;
        if (!config.logFile.empty()) ::unlink(config.logFile.c_str());
        return giveUp(HandOverResult::StartFailed, "the verified installer could not be started");
    }
    report.result = HandOverResult::Started;
    return report;
}

}  // namespace renewel
