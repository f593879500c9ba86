// Where the updater finds the installed checker and keeps its files, computed once at start.
#pragma once

#include <string>

namespace renewel {

struct RenewelPaths {
    std::string programDir;        // with a trailing slash
    std::string installedProgram;  // programDir + the checker's name, "Orvanta"
    std::string tempDir;  // the private temporary folder, trailing slash; empty when refused
    std::string descriptionFile;  // tempDir + "update.xml"; empty without tempDir
    // The download goes to the cache folder on disk: a runtime folder may be memory, and an
    // installer may be hundreds of megabytes.
    std::string cacheDir;       // the private cache folder, trailing slash; empty when refused
    std::string installerFile;  // cacheDir + "OrvantaSetup"; empty without cacheDir
    std::string installerLog;   // tempDir + "OrvantaSetup.log"; empty without tempDir
    std::string refusedFile;    // tempDir + "update.refused"; empty without tempDir
    std::string postponedFile;  // tempDir + "update.postponed"; empty without tempDir
};

// `checkerName` is the installed checker's file name in the program folder.
RenewelPaths ComputePaths(const std::string& moduleDir, const std::string& tempDir,
                          const std::string& cacheDir, const std::string& checkerName = "Orvanta");

}  // namespace renewel
