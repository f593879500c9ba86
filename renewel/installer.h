// Starting the verified installer as a process of its own, not waited for.
#pragma once

#include <sys/types.h>
#include <string>

namespace renewel {

// Makes `path` executable for its owner only and starts it with no arguments in a new
// session, working in `workDir`, input from /dev/null and its output in `logPath` (when not
// empty). Returns the installer's process id, or 0 when it could not be started.
pid_t StartInstaller(const std::string& path, const std::string& workDir,
                     const std::string& logPath);

}  // namespace renewel
