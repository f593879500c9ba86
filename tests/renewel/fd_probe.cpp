// Stands in for the installer: writes the descriptors it was started with to its output.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>

int main() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 1;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (std::atoi(entry->d_name) != own) std::printf("%s\n", entry->d_name);
    }
    closedir(dir);
    return 0;
}
