// Whether this user can replace the program folder, asked before Orvanta is ended for an update.
#pragma once

#include <string>

namespace renewel {

struct FolderCheck {
    bool replaceable = false;
    std::string blocker;  // the first folder or file that cannot be replaced
    std::string cause;    // why, as the system says it
};

// A write test of the folder and everything below it, the way the installer replaces them (a
// file is unlinked and written anew): every folder must take a new file and, unless we are
// root, belong to us; every file must be writable (a running program counts as writable,
// since it is unlinked, not written into). The folder above must take a new file too: the
// update is unpacked beside the program folder and renamed into its place. Nothing is changed.
FolderCheck CheckProgramFolder(const std::string& programDir);

// What the new-version dialog says when the folder cannot be replaced: that, where, and how
// this install is updated instead (its package command, or a per-user install).
std::string CannotReplaceMessage(const std::string& programDir, const FolderCheck& check);

}  // namespace renewel
