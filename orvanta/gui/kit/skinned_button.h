// The owner-drawn push button of every Orvanta window: a picture, or a flat light box with
// its text, and a hand cursor. It is reached with Tab, shows a focus frame in the skin's
// colours and is pressed with Space or Enter.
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
    // The focus frame: dark on the light text box, light on the darker pictures.
    static QColor FocusOnBox() { return QColor(0x1d, 0x35, 0x57); }
    static QColor FocusOnPicture() { return QColor(246, 236, 210); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
    const QPixmap* m_normalImage = nullptr;
    const QPixmap* m_pressedImage = nullptr;
};

// Draws the focus frame of a skinned control inside `area`: a 1-pixel dotted line for small
// text boxes and labels, a 2-pixel line for pictures.
void DrawFocusFrame(QPainter& painter, const QRect& area, const QColor& colour, bool picture);

}  // namespace orvanta::ui
