#include "orvanta/shell/my_static.h"

#include <QMouseEvent>
#include <QPainter>

namespace orvanta::ui {

CMyStatic::CMyStatic(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // The window's picture shows through: the label paints only its text.
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void CMyStatic::SetTextColor(const QColor& colour) {
    m_crText = colour;
    update();
}

void CMyStatic::SetLink(bool link) {
    m_bLink = link ? 1 : 0;
    if (m_bLink)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void CMyStatic::SetNotify(bool notify) {
    m_bNotify = notify;
    setAttribute(Qt::WA_TransparentForMouseEvents, !notify);
}

void CMyStatic::SetPathEllipsis(bool on) {
    m_bPathEllipsis = on;
    update();
}

void CMyStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_crText);
    const QRect area = contentsRect();
    QString shown = text();
    int flags = static_cast<int>(alignment());
    if (m_bPathEllipsis) {
        shown = painter.fontMetrics().elidedText(shown, Qt::ElideMiddle, area.width());
        flags |= Qt::TextSingleLine;
    } else {
        flags |= Qt::TextWordWrap;
    }
    painter.drawText(area, flags, shown);
}

void CMyStatic::mousePressEvent(QMouseEvent* event) {
    if (m_bNotify && event->button() == Qt::LeftButton) {
        QWidget* container = parentWidget();
        QWidget* window = container ? container->parentWidget() : nullptr;
        if (auto* receiver = dynamic_cast<LinkClickReceiver*>(window))
            receiver->OnLinkClicked(text());
    }
    QLabel::mousePressEvent(event);
}

}  // namespace orvanta::ui
