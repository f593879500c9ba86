#include "orvanta/gui/kit/skinned_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace orvanta::ui {

SkinnedButton::SkinnedButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setCursor(Qt::PointingHandCursor);
    // Tab reaches it, a click does not take the focus from where the user typed; Space and
    // Enter press it once it has the focus. The window names its own default button.
    setFocusPolicy(Qt::TabFocus);
    setAutoDefault(true);
    setDefault(false);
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
    // Held down by the mouse, or by Space while it has the focus.
    const bool pressed = m_pressed || isDown();
    const QPixmap* image = pressed ? m_pressedImage : m_normalImage;
    if (image && !image->isNull()) {
        painter.drawPixmap(0, 0, *image);
        if (hasFocus()) DrawFocusFrame(painter, rect(), FocusOnPicture(), true);
        return;
    }
    const QRect box = rect();
    // The border is filled, not stroked: a 1-pixel line drawn at a fractional scale can fall
    // between device pixels and vanish.
    painter.fillRect(box, Qt::black);
    painter.fillRect(box.adjusted(1, 1, -1, -1), pressed ? PressedFill() : NormalFill());
    painter.setFont(font());
    painter.setPen(Qt::black);
    const QRect inside = box.adjusted(1, 1, -1, -1);
    const QRectF line =
        painter.boundingRect(QRectF(inside), Qt::AlignCenter | Qt::TextSingleLine, text());
    const QPointF baseline(line.left(), line.top() + painter.fontMetrics().ascent());
    QPainterPath outline;
    outline.addText(baseline, font(), text());
    const QRectF ink = outline.boundingRect();
    // A glyph that sits low in its line ("＿") would merge with the border of a small box, or
    // at a larger scale fall below it: it moves in just far enough to keep a pixel of fill
    // between its ink and the border.
    const QRectF room = QRectF(inside).adjusted(1, 1, -1, -1);
    auto shift = [](qreal low, qreal high, qreal roomLow, qreal roomHigh) -> qreal {
        if (high - low > roomHigh - roomLow) return 0;  // wider than the room: as it is
        if (high > roomHigh) return std::floor(roomHigh - high);
        if (low < roomLow) return std::ceil(roomLow - low);
        return 0;
    };
    const QPointF offset = ink.isEmpty()
                               ? QPointF()
                               : QPointF(shift(ink.left(), ink.right(), room.left(), room.right()),
                                         shift(ink.top(), ink.bottom(), room.top(), room.bottom()));
    painter.drawText(baseline + offset, text());
    if (hasFocus()) DrawFocusFrame(painter, box.adjusted(2, 2, -2, -2), FocusOnBox(), false);
}

void DrawFocusFrame(QPainter& painter, const QRect& area, const QColor& colour, bool picture) {
    painter.save();
    painter.setBrush(Qt::NoBrush);
    if (picture) {
        // Filled edges, 2 pixels wide and 3 pixels in from the picture's border.
        const QRect r = area.adjusted(3, 3, -3, -3);
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 2), colour);
        painter.fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), colour);
        painter.fillRect(QRect(r.left(), r.top(), 2, r.height()), colour);
        painter.fillRect(QRect(r.right() - 1, r.top(), 2, r.height()), colour);
    } else {
        QPen pen(colour, 0, Qt::DotLine);
        painter.setPen(pen);
        painter.drawRect(area.adjusted(0, 0, -1, -1));
    }
    painter.restore();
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
