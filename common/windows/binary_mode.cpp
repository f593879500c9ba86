// Files open in binary mode, as on POSIX: no CR LF translation and no end at a Ctrl-Z behind
// the program's back. Linked into every program (and test) of the Windows build; it runs
// before any static constructor that could open a file.
#include <fcntl.h>
#include <stdlib.h>

namespace {

__attribute__((constructor(101))) void OpenFilesInBinaryMode() {
    *__p__fmode() = _O_BINARY;
}

}  // namespace
