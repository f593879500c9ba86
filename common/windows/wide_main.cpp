// The entry point of the Windows console programs: the arguments arrive as UTF-16 and go on
// as UTF-8, as on Linux; the console shows and reads UTF-8.
#include <windows.h>

#include <string>
#include <vector>

#include "common/windows/wide.h"

// The program's own main, renamed for the Windows build (see orvanta_wide_main in CMake).
int OrvantaMain(int argc, char** argv);

extern "C" int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments.push_back(orvanta::WideToUtf8Path(argv[i]));
    std::vector<char*> pointers;
    for (std::string& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return OrvantaMain(argc, pointers.data());
}
