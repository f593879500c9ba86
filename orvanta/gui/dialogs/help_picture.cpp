#include "orvanta/gui/dialogs/help_picture.h"

#include <QMouseEvent>
#include <QPainter>

#include "orvanta/gui/kit/skin.h"

namespace orvanta::ui {

CAboutDlg::CAboutDlg(QWidget* opener)
    : QDialog(opener, Qt::Dialog | Qt::FramelessWindowHint), m_pOpener(opener) {
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QString());
    setFont(DialogFont());
    m_bmpHelp = LoadPicture(kBmpHelpPicture);
    setFixedSize(kWindowWidth, kWindowHeight);
}

void CAboutDlg::showEvent(QShowEvent* event) {
    CentreOver(this, m_pOpener);
    QDialog::showEvent(event);
}

void CAboutDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawPicture(painter, m_bmpHelp);
}

void CAboutDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void ShowHelpPicture(QWidget* opener) {
    CAboutDlg dialog(opener);
    dialog.exec();
}

}  // namespace orvanta::ui
