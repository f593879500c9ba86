// The updater's application icon, drawn once (a download arrow over a tray).
#pragma once

#include <QIcon>

namespace renewel {

QIcon RenewelIcon();

}  // namespace renewel
