// The folder of one check inside the private folder: its page files, log and code image live
// there, so any number of checks of one user run side by side without sharing a name.
#pragma once

#include <memory>
#include <string>

#include "common/unique_fd.h"

namespace orvanta {

class WorkFolder;

// A work folder just made, or why none could be.
struct CreatedWorkFolder {
    std::unique_ptr<WorkFolder> folder;  // null when it could not be made
    std::string problem;                 // the folder and the cause, when null
};

class WorkFolder {
public:
    // Sweeps the folders of checks that died, then creates "check-<pid>-XXXXXX" inside
    // `privateDir` (which ends in a slash).
    static CreatedWorkFolder Create(const std::string& privateDir);
    // Removes the folder and everything in it.
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // With a trailing slash.
    const std::string& Path() const { return m_path; }

private:
    WorkFolder(std::string path, UniqueFd lock)
        : m_path(std::move(path)), m_lock(std::move(lock)) {}
    std::string m_path;
    UniqueFd m_lock;  // held while the check lives; the kernel lets go when the process dies
};

// Removes the work folders in `privateDir` whose check has ended without removing them (the
// process was killed or the machine went off). A live check's folder is never touched.
void SweepDeadWorkFolders(const std::string& privateDir);

}  // namespace orvanta
