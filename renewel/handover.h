// The hand-over after the user accepted: end Orvanta, fetch and check the installer, start it.
#pragma once

#include <string>

#include "signature.h"

namespace renewel {

struct HandOverConfig {
    std::string processName = "Orvanta";  // the running checker to end first
    std::string installerFile;            // in the private temporary folder
    std::string publisherKey;             // minisign public key; empty refuses every installer
    std::string installDir;               // the installer's working folder (the program folder)
    std::string logFile;                  // the installer's output; empty for none
};

// The progress dialog: runs the transfer of `url` into `savePath` until it is complete or the
// user cancels; true only when a complete installer is on disk.
class DownloadDialogPort {
public:
    virtual ~DownloadDialogPort() = default;
    virtual bool RunDownloadDialog(const std::string& url, const std::string& savePath) = 0;
};

enum class HandOverResult {
    Started,      // the installer runs; the updater ends now
    Cancelled,    // the transfer did not complete
    Refused,      // the signature did not verify; the installer was deleted
    StartFailed,  // verified, but it could not be started
};

struct HandOverReport {
    HandOverResult result = HandOverResult::Cancelled;
    SignatureCheck signature = SignatureCheck::MalformedSignature;
    pid_t installerPid = 0;
    pid_t terminatedPid = 0;  // the Orvanta process ended first, 0 when none was
};

// The signature of an installer sits beside it: its address followed by ".minisig".
std::string SignatureUrlFor(const std::string& setupUrl);

HandOverReport RunHandOver(const std::string& setupUrl, const HandOverConfig& config,
                           DownloadDialogPort& dialog);

}  // namespace renewel
