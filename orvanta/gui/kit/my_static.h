// A text label drawn straight onto its window's picture, with its own text colour and an
// optional link behaviour that reports clicks to the window holding its container.
#pragma once

#include <QColor>
#include <QLabel>

namespace orvanta::ui {

// The window a link label reports its clicks to (its grandparent).
class LinkClickReceiver {
public:
    virtual ~LinkClickReceiver() = default;
    // WM_LINK_CLICKED: the clicked label's text, handled synchronously.
    virtual void OnLinkClicked(const QString& text) = 0;
};

class CMyStatic final : public QLabel {
    Q_OBJECT
public:
    explicit CMyStatic(const QString& text, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(CMyStatic)

    void SetTextColor(const QColor& colour);
    QColor TextColor() const { return m_crText; }
    // Hand cursor over the label.
    void SetLink(bool link);
    bool IsLink() const { return m_bLink != 0; }
    // The "notify" style: only such labels take mouse clicks; others let them through.
    void SetNotify(bool notify);
    bool IsNotify() const { return m_bNotify; }
    // Long paths lose their middle, not their file name.
    void SetPathEllipsis(bool on);
    // The text as drawn: with the path ellipsis, shortened to fit the label's width.
    QString DisplayText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor m_crText = Qt::black;
    int m_bLink = 0;
    bool m_bNotify = false;
    bool m_bPathEllipsis = false;
};

}  // namespace orvanta::ui
