#include "orvanta/gui/kit/skinned_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "orvanta/gui/kit/skinned_button.h"

namespace orvanta::ui {

qsizetype LastPathSeparator(const QString& path) {
#ifdef Q_OS_WIN
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    return path.lastIndexOf(QLatin1Char('/'));
#endif
}

namespace {

// What a screen reader is told of a clickable label: a link named by its text, with a press
// action that follows it.
class LinkAccessible final : public QAccessibleWidget {
public:
    explicit LinkAccessible(SkinnedLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? Label()->text() : name;
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction()) Label()->Activate();
    }

private:
    SkinnedLabel* Label() const { return static_cast<SkinnedLabel*>(widget()); }
};

QAccessibleInterface* MakeLinkAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("orvanta::ui::SkinnedLabel")) return nullptr;
    auto* label = static_cast<SkinnedLabel*>(object);
    return label->IsNotify() ? new LinkAccessible(label) : nullptr;
}

}  // namespace

SkinnedLabel::SkinnedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // The window's picture shows through: the label paints only its text.
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    static const bool installed = [] {
        QAccessible::installFactory(&MakeLinkAccessible);
        return true;
    }();
    (void)installed;
}

void SkinnedLabel::SetTextColor(const QColor& colour) {
    m_textColour = colour;
    update();
}

void SkinnedLabel::SetLink(bool link) {
    m_link = link;
    if (m_link)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void SkinnedLabel::SetNotify(bool notify) {
    m_notify = notify;
    setAttribute(Qt::WA_TransparentForMouseEvents, !notify);
    setFocusPolicy(notify ? Qt::TabFocus : Qt::NoFocus);
}

void SkinnedLabel::SetPathEllipsis(bool on) {
    m_pathEllipsis = on;
    update();
}

void SkinnedLabel::SetEndEllipsis(bool on) {
    m_endEllipsis = on;
    update();
}

QString SkinnedLabel::DisplayText() const {
    const QString full = text();
    if (m_endEllipsis)
        return QFontMetrics(font()).elidedText(full, Qt::ElideRight, contentsRect().width());
    if (!m_pathEllipsis) return full;
    const QFontMetrics metrics(font());
    const int room = contentsRect().width();
    if (metrics.horizontalAdvance(full) <= room) return full;
    // The start of the path, "…", and the file name: the middle folders give way first, then
    // the front of the file name, so the reader still sees where the file lies and what it is.
    const qsizetype slash = LastPathSeparator(full);
    if (slash <= 0) return metrics.elidedText(full, Qt::ElideMiddle, room);
    const QString name = full.mid(slash);
    const QString folder = full.left(slash);
    const QString ellipsis = QStringLiteral("…");
    auto width = [&](const QString& text) { return metrics.horizontalAdvance(text); };
    // The whole name stays while at least the path's first characters fit before it.
    const QString least = full.left(2) + ellipsis;
    // Widths do not quite add up (kerning, rounding): each part is narrowed until the whole fits.
    if (room - width(name) >= width(least)) {
        QString shown;
        for (int headRoom = room - width(name); headRoom > 0; headRoom -= 2) {
            shown = metrics.elidedText(folder, Qt::ElideRight, headRoom) + name;
            if (width(shown) <= room) return shown;
        }
    }
    // The name alone is too long: the first folder (within a third of the room), then the
    // name's end with its extension.
    const qsizetype second = full.indexOf(QLatin1Char('/'), 1);
    const QString firstFolder = second > 0 && second <= slash ? full.left(second) : folder;
    QString head = metrics.elidedText(folder, Qt::ElideRight,
                                      std::min(width(firstFolder + ellipsis), room / 3));
    if (!head.endsWith(ellipsis)) head += ellipsis;
    QString shown = head;
    for (int tailRoom = room - width(head) + width(ellipsis); tailRoom > 0; tailRoom -= 2) {
        QString tail = metrics.elidedText(name, Qt::ElideLeft, tailRoom);
        if (tail.startsWith(ellipsis)) tail.remove(0, ellipsis.size());
        shown = head + tail;
        if (width(shown) <= room) break;
    }
    return shown;
}

void SkinnedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_textColour);
    const QRect area = contentsRect();
    int flags = static_cast<int>(alignment());
    flags |= m_pathEllipsis || m_endEllipsis ? Qt::TextSingleLine : Qt::TextWordWrap;
    QRect drawn;
    painter.drawText(area, flags, DisplayText(), &drawn);
    if (hasFocus())
        DrawFocusFrame(painter, drawn.adjusted(-2, -1, 2, 1).intersected(rect()), m_textColour,
                       false);
}

void SkinnedLabel::Activate() {
    QWidget* container = parentWidget();
    QWidget* window = container ? container->parentWidget() : nullptr;
    if (auto* receiver = dynamic_cast<LinkClickReceiver*>(window)) receiver->OnLinkClicked(text());
}

void SkinnedLabel::mousePressEvent(QMouseEvent* event) {
    if (m_notify && event->button() == Qt::LeftButton) Activate();
    QLabel::mousePressEvent(event);
}

void SkinnedLabel::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (m_notify && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        event->accept();
        Activate();
        return;
    }
    QLabel::keyPressEvent(event);
}

}  // namespace orvanta::ui
