#include "orvanta/gui/kit/skin.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include "orvanta/gui/kit/control_ids.h"
#include "orvanta/gui/resources/resources.h"

namespace orvanta::ui {

QPixmap LoadPicture(int id) {
    InitOrvantaResources();
    return QPixmap(QStringLiteral(":/orvanta/bmp%1.png").arg(id));
}

void DrawPicture(QPainter& painter, const QPixmap& picture) {
    if (!picture.isNull()) painter.drawPixmap(0, 0, picture);
}

QIcon AppIcon() {
    InitOrvantaResources();
    QIcon icon(QStringLiteral(":/orvanta/icon128.png"));
    for (int size : {16, 24, 32, 48})
        icon.addFile(QStringLiteral(":/orvanta/icon157_%1.png").arg(size));
    return icon;
}

QFont DialogFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Shell Dlg"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Noto Sans CJK"), QStringLiteral("Sans")});
    font.setPixelSize(12);
    return font;
}

QFont SongFont(int pixelHeight, int weight) {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Serif")});
    font.setPixelSize(pixelHeight);
    // Font weights are given on the usual 100..900 scale; mapped onto Qt's.
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void SetControlId(QWidget* control, int id) {
    control->setObjectName(QStringLiteral("id%1").arg(id));
    control->setProperty("controlId", id);
}

int ControlId(const QWidget* control) {
    const QVariant v = control->property("controlId");
    return v.isValid() ? v.toInt() : -1;
}

QWidget* FindControl(const QWidget* window, int id) {
    return window->findChild<QWidget*>(QStringLiteral("id%1").arg(id));
}

void NameCaptionButtons(QWidget* window) {
    const struct {
        int id;
        const char* name;
    } names[] = {{kCloseButton, "关闭"}, {kMinimiseButton, "最小化"}, {kHelpButton, "帮助"}};
    for (const auto& n : names)
        if (QWidget* button = FindControl(window, n.id))
            button->setAccessibleName(QString::fromUtf8(n.name));
}

void SetTabOrder(const QWidget* window, std::initializer_list<int> ids) {
    QWidget* previous = nullptr;
    for (int id : ids) {
        QWidget* control = FindControl(window, id);
        if (!control) continue;
        if (previous) QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

void CentreOver(QWidget* window, const QWidget* over) {
    QRect area;
    if (over && over->isVisible()) {
        area = over->geometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    } else {
        return;
    }
    const QSize size = window->size();
    window->move(area.x() + (area.width() - size.width()) / 2,
                 area.y() + (area.height() - size.height()) / 2);
}

}  // namespace orvanta::ui
