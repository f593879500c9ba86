// The About box of the updater.
#pragma once

#include <QDialog>

namespace renewel {

class CAboutDlg final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CAboutDlg)

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace renewel
