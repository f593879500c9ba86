#include "orvanta/gui/dialogs/help_picture_dialog.h"

#include <QMouseEvent>
#include <QPainter>

#include "orvanta/gui/kit/skin.h"

namespace orvanta::ui {

HelpPictureDialog::HelpPictureDialog(QWidget* opener)
    : QDialog(opener, Qt::Dialog | Qt::FramelessWindowHint), m_opener(opener) {
    setObjectName(QStringLiteral("HelpPictureDialog"));
    setWindowTitle(QString());
    setFont(DialogFont());
    m_picture = LoadPicture(kBmpHelpPicture);
    setFixedSize(kWindowWidth, kWindowHeight);
}

void HelpPictureDialog::showEvent(QShowEvent* event) {
    CentreOver(this, m_opener);
    QDialog::showEvent(event);
}

void HelpPictureDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawPicture(painter, m_picture);
}

void HelpPictureDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void ShowHelpPicture(QWidget* opener) {
    HelpPictureDialog dialog(opener);
    dialog.exec();
}

}  // namespace orvanta::ui
