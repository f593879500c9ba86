// The hand-over after the user accepted: look, end Orvanta, fetch and check the installer,
// start it; and bring Orvanta back whenever that does not happen.
#pragma once

#include <sys/types.h>

#include <string>

#include "program_folder.h"
#include "signature.h"
#include "transfer.h"
#include "update_info.h"

namespace renewel {

// The file name installers are published and signed under (`file:` in the trusted comment).
// It is this program's, never taken from the address the description gives.
#ifdef _WIN32
inline constexpr char kInstallerName[] = "OrvantaSetup.exe";
#else
inline constexpr char kInstallerName[] = "OrvantaSetup";
#endif

struct HandOverConfig {
    std::string checkerProgram;    // the checker ended for the installer and started again
                                   // after a failed hand-over; only a process of this file ends
    std::string installedVersion;  // an installer must be newer than this
    std::string installerFile;     // in the private cache folder, on disk
    std::string publisherKey;      // minisign public key; empty refuses every installer
    std::string installDir;        // the installer's working folder (the program folder)
    std::string logFile;           // the installer's output; empty for none
};

// The progress dialog: runs the transfer of `url` into `savePath` until it is complete, the
// user cancels, or the address turns out to be one that can never be fetched.
class DownloadDialogPort {
public:
    virtual ~DownloadDialogPort() = default;
    virtual TransferResult RunDownloadDialog(const std::string& url,
                                             const std::string& savePath) = 0;
};

enum class HandOverResult {
    Started,         // the installer runs; the updater ends now
    Cancelled,       // the user cancelled the transfer
    DownloadFailed,  // the installer's address can never be fetched
    Refused,         // not newer, not the one asked for, or not signed by the publisher
    NotReplaceable,  // this user cannot replace the program folder; Orvanta was left running
    StartFailed,     // verified, but it could not be started
};

struct HandOverReport {
    HandOverResult result = HandOverResult::Cancelled;
    SignatureCheck signature = SignatureCheck::MalformedSignature;
    std::string why;  // readable cause of every result but Started
    FolderCheck folder;
    pid_t installerPid = 0;
    pid_t terminatedPid = 0;  // the Orvanta ended for the installer, 0 when none was
    pid_t restartedPid = 0;   // Orvanta started again after a failed hand-over
};

// The signature of an installer sits beside it: its address followed by ".minisig".
std::string SignatureUrlFor(const std::string& setupUrl);

// Runs the hand-over for the description `info`. The installer is started only when it is
// signed by the publisher under the name kInstallerName and the version `info.version`, which
// is newer than the installed one. It is downloaded and verified while Orvanta keeps running;
// Orvanta is ended only for a verified installer in a program folder that can be replaced,
// and started again when that installer does not start. A refused or unfinished installer is
// deleted with its signature.
HandOverReport RunHandOver(const UpdateInfo& info, const HandOverConfig& config,
                           DownloadDialogPort& dialog);

}  // namespace renewel
