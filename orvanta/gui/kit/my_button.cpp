#include "orvanta/gui/kit/my_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace orvanta::ui {

MyButton::MyButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setCursor(Qt::PointingHandCursor);
    // Enter in an edit box must not press a picture button behind the user's back.
    setAutoDefault(false);
    setDefault(false);
    setFocusPolicy(Qt::NoFocus);
    setFlat(true);
}

void MyButton::SetImages(const QPixmap* normal, const QPixmap* pressed) {
    m_pNormalImage = normal;
    m_pPressedImage = pressed;
    update();
}

void MyButton::paintEvent(QPaintEvent*) {
    // Nothing is filled first: what is not drawn shows the window's picture beneath.
    QPainter painter(this);
    const QPixmap* image = m_bPressed ? m_pPressedImage : m_pNormalImage;
    if (image && !image->isNull()) {
        painter.drawPixmap(0, 0, *image);
        return;
    }
    const QRect box = rect();
    painter.fillRect(box, m_bPressed ? PressedFill() : NormalFill());
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setFont(font());
    painter.setPen(Qt::black);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
}

void MyButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_bPressed = true;
        update();
    }
    QPushButton::mousePressEvent(event);
}

void MyButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_bPressed = false;
        update();
    }
    QPushButton::mouseReleaseEvent(event);
}

}  // namespace orvanta::ui
