// Stands in for the installed checker: carries a version note and waits until it is ended.
#include <unistd.h>

#include <cstdio>

int main() {
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
