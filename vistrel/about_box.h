// The About box: the application icon, the program's name and version, one button.
#pragma once

#include <QDialog>

namespace vistrel {

class AboutBox final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutBox)

public:
    explicit AboutBox(const QIcon& icon, QWidget* parent = nullptr);
};

}  // namespace vistrel
