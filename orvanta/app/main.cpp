#include "common/platform.h"
#include "orvanta/gui/dialogs/orvanta_application.h"

int main(int argc, char** argv) {
    orvanta::ShareOneHeap();
    orvanta::ui::OrvantaApplication app(argc, argv);
    return app.Run();
}
