#include "renewel_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace renewel {

QIcon RenewelIcon() {
    static const QIcon icon = [] {
        QIcon result;
        for (int size : {16, 32, 48, 64}) {
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            const qreal s = size / 64.0;
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(32, 96, 176));
            p.drawRoundedRect(QRectF(2 * s, 2 * s, 60 * s, 60 * s), 12 * s, 12 * s);
            p.setBrush(Qt::white);
            p.drawRect(QRectF(26 * s, 12 * s, 12 * s, 22 * s));
            QPainterPath arrow;
            arrow.moveTo(16 * s, 32 * s);
            arrow.lineTo(48 * s, 32 * s);
            arrow.lineTo(32 * s, 48 * s);
            arrow.closeSubpath();
            p.drawPath(arrow);
            p.drawRect(QRectF(14 * s, 50 * s, 36 * s, 4 * s));
            p.end();
            result.addPixmap(pixmap);
        }
        return result;
    }();
    return icon;
}

}  // namespace renewel
