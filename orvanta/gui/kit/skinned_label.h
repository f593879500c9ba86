// A text label drawn straight onto its window's picture, with its own text colour and an
// optional link behaviour that reports clicks to the window holding its container. A link is
// also reached with Tab and followed with Space or Enter; screen readers see it as a link.
#pragma once

#include <QColor>
#include <QLabel>

namespace orvanta::ui {

// Where a shown path's last folder separator is, -1 when it has none: '/', and on Windows
// '\\' as well, since the paths there are shown as the system writes them.
qsizetype LastPathSeparator(const QString& path);

// The window a link label reports its clicks to (its grandparent).
class LinkClickReceiver {
public:
    virtual ~LinkClickReceiver() = default;
    // The clicked label's text, handled synchronously on the GUI thread.
    virtual void OnLinkClicked(const QString& text) = 0;
};

class SkinnedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit SkinnedLabel(const QString& text, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(SkinnedLabel)

    void SetTextColor(const QColor& colour);
    QColor TextColor() const { return m_textColour; }
    // Hand cursor over the label.
    void SetLink(bool link);
    bool IsLink() const { return m_link; }
    // The "notify" style: only such labels take mouse clicks and the keyboard focus; others
    // let clicks through.
    void SetNotify(bool notify);
    bool IsNotify() const { return m_notify; }
    // Long paths lose their middle, not their file name.
    void SetPathEllipsis(bool on);
    // A long text on one line loses its end to "…".
    void SetEndEllipsis(bool on);
    // The text as drawn: with the path ellipsis, shortened to fit the label's width.
    QString DisplayText() const;
    // What a click does: the window holding the label's container is told the label's text.
    void Activate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QColor m_textColour = Qt::black;
    bool m_link = false;
    bool m_notify = false;
    bool m_pathEllipsis = false;
    bool m_endEllipsis = false;
};

}  // namespace orvanta::ui
