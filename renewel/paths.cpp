#include "paths.h"

#include "handover.h"

namespace renewel {

RenewelPaths ComputePaths(const std::string& moduleDir, const std::string& tempDir,
                          const std::string& cacheDir, const std::string& checkerName) {
    RenewelPaths p;
    p.programDir = moduleDir;
    if (p.programDir.empty() || p.programDir.back() != '/') p.programDir += '/';
    p.installedProgram = p.programDir + checkerName;
    // Without the private folder no fixed file name is used at all, never one in the
    // working folder or a shared temporary folder.
    if (!tempDir.empty()) {
        p.tempDir = tempDir.back() == '/' ? tempDir : tempDir + '/';
        p.descriptionFile = p.tempDir + "update.xml";
        p.installerLog = p.tempDir + kInstallerName + ".log";
        p.refusedFile = p.tempDir + "update.refused";
        p.postponedFile = p.tempDir + "update.postponed";
    }
    if (!cacheDir.empty()) {
        p.cacheDir = cacheDir.back() == '/' ? cacheDir : cacheDir + '/';
        p.installerFile = p.cacheDir + kInstallerName;
    }
    return p;
}

}  // namespace renewel
