// Vistrel: shows one page of the maker's web site in an embedded Chromium.
#include "vistrel/viewer_application.h"

int main(int /*argc*/, char** argv) {
    vistrel::ViewerApplication app;
    return app.Run(argv[0]);
}
