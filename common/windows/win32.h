// What the Windows side of the platform layer shares: the errno a Win32 error stands for,
// handles that close themselves, and the user a process runs as.
#pragma once

#include <windows.h>
// After windows.h: it uses its types.
#include <tlhelp32.h>

#include <functional>
#include <memory>
#include <vector>

namespace orvanta {

// The errno of the POSIX call that would have failed the same way; EIO for the rest.
int ErrnoFromWin32(DWORD error);

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The SID of the user the process runs as, copied out of its token; empty when the token
// cannot be read.
std::vector<unsigned char> TokenUserSid(HANDLE process);
// Whether the process runs as the user of `sid` (a TokenUserSid); false when it cannot be told.
bool RunsAs(HANDLE process, const std::vector<unsigned char>& sid);

// The first process of a Toolhelp snapshot that `listed` takes by its snapshot entry (cheap:
// opening every process would be slow), that runs as this process's user and, opened for
// querying, that `opened` takes as well (when given); 0 when there is none.
DWORD FindOwnProcess(const std::function<bool(const PROCESSENTRY32W&)>& listed,
                     const std::function<bool(HANDLE)>& opened = {});

}  // namespace orvanta
