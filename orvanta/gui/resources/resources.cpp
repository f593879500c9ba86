#include "orvanta/gui/resources/resources.h"

#include <QtCore/QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void RegisterOrvantaQrc() {
    Q_INIT_RESOURCE(orvanta);
}

namespace orvanta {

void InitOrvantaResources() {
    static std::once_flag once;
    std::call_once(once, RegisterOrvantaQrc);
}

}  // namespace orvanta
