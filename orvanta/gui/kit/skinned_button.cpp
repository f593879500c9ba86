#include "orvanta/gui/kit/skinned_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace orvanta::ui {

SkinnedButton::SkinnedButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setCursor(Qt::PointingHandCursor);
    // Enter in an edit box must not press a picture button behind the user's back.
    setAutoDefault(false);
    setDefault(false);
    setFocusPolicy(Qt::NoFocus);
    setFlat(true);
}

void SkinnedButton::SetImages(const QPixmap* normal, const QPixmap* pressed) {
    m_normalImage = normal;
    m_pressedImage = pressed;
    update();
}

void SkinnedButton::paintEvent(QPaintEvent*) {
    // Nothing is filled first: what is not drawn shows the window's picture beneath.
    QPainter painter(this);
    const QPixmap* image = m_pressed ? m_pressedImage : m_normalImage;
    if (image && !image->isNull()) {
        painter.drawPixmap(0, 0, *image);
        return;
    }
    const QRect box = rect();
    painter.fillRect(box, m_pressed ? PressedFill() : NormalFill());
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setFont(font());
    painter.setPen(Qt::black);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
}

void SkinnedButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    QPushButton::mousePressEvent(event);
}

void SkinnedButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = false;
        update();
    }
    QPushButton::mouseReleaseEvent(event);
}

}  // namespace orvanta::ui
