// The few places where Orvanta hands over to the desktop: the file-open dialog, message
// boxes, opening a file, folder or address, and starting a companion program. Tests replace
// each of them so that no system dialog or outside program is involved.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <vector>

class QWidget;

namespace orvanta::ui {

class FileDialogs {
public:
    // The next GetOpenFileName returns `name` without showing a dialog; an empty name is a
    // cancel.
    static void setNextFileName(const QString& name);
    // One full path, or empty when the user cancelled. `filter` is in Qt's form.
    static QString GetOpenFileName(QWidget* owner, const QString& filter);
    // The filter asked for by the last call (seam or not).
    static QString lastFilter();
};

class MessageBoxes {
public:
    struct Shown {
        QString caption;
        QString text;
    };
    // Queues the answer of the next message box, which is then not shown.
    static void setNextAnswer(QMessageBox::StandardButton answer);
    static QMessageBox::StandardButton Show(QWidget* owner, QMessageBox::Icon icon,
                                            const QString& caption, const QString& text,
                                            QMessageBox::StandardButtons buttons);
    // Every box asked for since the last clear, shown or answered from the queue.
    static const std::vector<Shown>& shown();
    static void clear();
    // Chinese captions on the standard buttons, whatever translations the system has.
    static void LocalizeButtons(QMessageBox& box);
    // The window a box of `owner` opens over: the owner, or while it is still hidden (a
    // question asked before its window shows) the nearest window of its that the user sees.
    static QWidget* Anchor(QWidget* owner);
    // Chinese buttons, and wide enough that a window manager shows the whole caption.
    static void Prepare(QMessageBox& box);
};

class Desktop {
public:
    // What the desktop was asked to open, in order, while recording.
    static void startRecording();
    static void stopRecording();
    static QList<QUrl> openedUrls();
    static QStringList startedPrograms();
    // While recording, what OpenUrl answers (true unless set; startRecording resets it):
    // false stands for a desktop without any opener installed.
    static void setOpenSucceeds(bool succeeds);

    // Opens a file, folder or web address with the desktop's handler.
    static bool OpenUrl(const QUrl& url);
    // Starts a program detached, in no particular folder, without arguments.
    static bool StartProgram(const QString& path);
};

}  // namespace orvanta::ui
