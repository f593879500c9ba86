// Vistrel: shows one page of the maker's web site in an embedded Chromium.
#include "vistrel/vistrel_app.h"

int main(int /*argc*/, char** argv) {
    CVistrelApp app;
    return app.InitInstance(argv[0]);
}
