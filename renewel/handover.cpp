#include "handover.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/platform.h"
#include "download.h"
#include "installer.h"

namespace renewel {
namespace {

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

}  // namespace

std::string SignatureUrlFor(const std::string& setupUrl) {
    return setupUrl + ".minisig";
}

HandOverReport RunHandOver(const std::string& setupUrl, const HandOverConfig& config,
                           DownloadDialogPort& dialog) {
    HandOverReport report;
    if (config.installerFile.empty()) {
        std::fprintf(stderr,
                     "Renewel: no private temporary folder; the update cannot be downloaded\n");
        return report;
    }
    if (pid_t pid = orvanta::FindProcessByName(config.processName); pid > 0) {
        if (orvanta::TerminateProcessById(pid)) report.terminatedPid = pid;
    }
    const std::string signatureFile = config.installerFile + ".minisig";
    ::unlink(config.installerFile.c_str());
    ::unlink(signatureFile.c_str());

    if (!dialog.RunDownloadDialog(setupUrl, config.installerFile)) {
        report.result = HandOverResult::Cancelled;
        return report;
    }

    DownloadHooks hooks;
    hooks.maxBytes = kMaxSignatureBytes;
    std::string signature;
    if (DownloadToFile(SignatureUrlFor(setupUrl), signatureFile, hooks))
        signature = ReadSmallFile(signatureFile);
    ::unlink(signatureFile.c_str());

    report.signature = VerifyFileSignature(config.installerFile, signature, config.publisherKey);
    if (report.signature != SignatureCheck::Valid) {
        std::fprintf(stderr, "Renewel: the downloaded installer was refused and deleted: %s\n",
                     DescribeSignatureCheck(report.signature));
        ::unlink(config.installerFile.c_str());
        report.result = HandOverResult::Refused;
        return report;
    }
    report.installerPid = StartInstaller(config.installerFile, config.installDir, config.logFile);
    if (report.installerPid == 0) {
        std::fprintf(stderr, "Renewel: the verified installer could not be started\n");
        report.result = HandOverResult::StartFailed;
        return report;
    }
    report.result = HandOverResult::Started;
    return report;
}

}  // namespace renewel
