#include "orvanta/gui/kit/my_static.h"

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

QString CMyStatic::DisplayText() const {
    const QString full = text();
    if (!m_bPathEllipsis) return full;
    const QFontMetrics metrics(font());
    const int room = contentsRect().width();
    if (metrics.horizontalAdvance(full) <= room) return full;
    // As much as possible of the file name stays: the folders give way first.
    const qsizetype slash = full.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString name = full.mid(slash);
        const int left = room - metrics.horizontalAdvance(name);
        const QString folder = full.left(slash);
        if (left > metrics.horizontalAdvance(QStringLiteral("/…")))
            return metrics.elidedText(folder, Qt::ElideMiddle, left) + name;
        return metrics.elidedText(name, Qt::ElideMiddle, room);
    }
    return metrics.elidedText(full, Qt::ElideMiddle, room);
}

void CMyStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_crText);
    const QRect area = contentsRect();
    int flags = static_cast<int>(alignment());
    flags |= m_bPathEllipsis ? Qt::TextSingleLine : Qt::TextWordWrap;
    painter.drawText(area, flags, DisplayText());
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
