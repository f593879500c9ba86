// Starting the verified installer, or the checker again, as a process of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace renewel {

// Starts `path` with `arguments` in a new session, detached (nobody's child here), working in
// `workDir`, input from /dev/null and its output in `logPath` (/dev/null when empty). Only
// standard input, output and error reach it: every other descriptor of this process is closed
// before the program runs. Returns its process id, or 0 when it could not be started.
pid_t StartDetached(const std::string& path, const std::string& workDir, const std::string& logPath,
                    const std::vector<std::string>& arguments = {});

// Makes `path` executable for its owner only and starts it as above, as the update of the
// program folder `workDir` (--update=workDir): without a terminal and without that option the
// installer installs nothing.
pid_t StartInstaller(const std::string& path, const std::string& workDir,
                     const std::string& logPath);

}  // namespace renewel
