#include "common/platform.h"
#include "orvanta/gui/dialogs/orvanta_app.h"

int main(int argc, char** argv) {
    orvanta::ShareOneHeap();
    orvanta::ui::COrvantaApp app(argc, argv);
    return app.InitInstance();
}
