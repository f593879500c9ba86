// The help picture: one borderless picture over the window that opened it, clicked away.
#pragma once

#include <QDialog>
#include <QPixmap>

namespace orvanta::ui {

class HelpPictureDialog final : public QDialog {
    Q_OBJECT
public:
    explicit HelpPictureDialog(QWidget* opener);
    Q_DISABLE_COPY_MOVE(HelpPictureDialog)

    // Whether the picture loaded (a missing picture leaves the dialog blank, still closable).
    bool HasPicture() const { return !m_picture.isNull(); }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* m_opener;
    QPixmap m_picture;
};

// Runs the help picture modally over `opener`; returns once it has closed.
void ShowHelpPicture(QWidget* opener);

}  // namespace orvanta::ui
