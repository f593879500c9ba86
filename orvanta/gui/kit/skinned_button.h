// The owner-drawn push button of every Orvanta window: a picture, or a flat light box with
// its text, and a hand cursor.
#pragma once

#include <QPushButton>

class QPixmap;

namespace orvanta::ui {

class SkinnedButton final : public QPushButton {
    Q_OBJECT
public:
    explicit SkinnedButton(const QString& text, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(SkinnedButton)

    // The owning window keeps the pictures; the button only points at them.
    void SetImages(const QPixmap* normal, const QPixmap* pressed);
    bool IsPressed() const { return m_pressed; }

    // Fills of the text box.
    static QColor NormalFill() { return QColor(246, 236, 210); }
    static QColor PressedFill() { return QColor(200, 200, 200); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
    const QPixmap* m_normalImage = nullptr;
    const QPixmap* m_pressedImage = nullptr;
};

}  // namespace orvanta::ui
