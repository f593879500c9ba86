// The About box of the updater.
#pragma once

#include <QDialog>

namespace renewel {

class AboutBox final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutBox)

public:
    explicit AboutBox(QWidget* parent = nullptr);
};

}  // namespace renewel
