// The About box: the application icon, the program's name and version, one button.
#pragma once

#include <QDialog>

class CAboutDlg final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CAboutDlg)

public:
    explicit CAboutDlg(const QIcon& icon, QWidget* parent = nullptr);
};
