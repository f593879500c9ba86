// Pictures, fonts and placement shared by every Orvanta window.
#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <initializer_list>

class QPainter;
class QWidget;

namespace orvanta::ui {

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;

// Bitmap resource ids of the pictures (see orvanta/resources).
enum PictureId : int {
    kBmpBackground = 140,
    kBmpStartTile = 141,
    kBmpJobTile = 142,
    kBmpViewerTile = 143,
    kBmpHelpTile = 144,
    kBmpStartButton = 147,
    kBmpSplash = 149,
    kBmpHelpPicture = 153,
};

// A picture by its resource id; a null pixmap when there is none.
QPixmap LoadPicture(int id);
// Draws the whole picture with its top-left corner at (0, 0), 1:1.
void DrawPicture(QPainter& painter, const QPixmap& picture);
// Icon 128 (64 x 64) with the 16 to 48 pixel variants of icon group 157.
QIcon AppIcon();

// The dialogs' own font (a CJK sans stands in for "MS Shell Dlg" on this platform).
QFont DialogFont();
// "宋体" at a pixel height and weight; a CJK font stands in when the face is missing.
QFont SongFont(int pixelHeight, int weight);

// Gives a control its dialog id: object name "id<id>" (how tests find it) and property
// "controlId".
void SetControlId(QWidget* control, int id);
int ControlId(const QWidget* control);
QWidget* FindControl(const QWidget* window, int id);
template <class T>
T* FindControlAs(const QWidget* window, int id) {
    return qobject_cast<T*>(FindControl(window, id));
}

// The three small caption buttons show only "X", "＿" and "?"; screen readers get their names.
void NameCaptionButtons(QWidget* window);
// Chains the window's controls, given by id, into its Tab order in the order given.
void SetTabOrder(const QWidget* window, std::initializer_list<int> ids);

// Moves a top-level window so that it is centred over `over` (or the screen when over is null
// or hidden).
void CentreOver(QWidget* window, const QWidget* over);

}  // namespace orvanta::ui
