#include "orvanta/gui/kit/seams.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QProcess>
#include <QSpacerItem>
#include <QStandardPaths>
#include <algorithm>
#include <deque>
#include <optional>

namespace orvanta::ui {
namespace {

// The narrowest message box, and what a title bar takes for its icon and buttons.
constexpr int kLeastBoxWidth = 240;
constexpr int kTitleBarButtonsWidth = 140;

std::optional<QString> g_nextFileName;
QString g_lastFilter;
std::deque<QMessageBox::StandardButton> g_answers;
std::vector<MessageBoxes::Shown> g_shown;
bool g_recording = false;
bool g_openSucceeds = true;
QList<QUrl> g_opened;
QStringList g_started;

}  // namespace

void FileDialogs::setNextFileName(const QString& name) {
    g_nextFileName = name;
}

QString FileDialogs::GetOpenFileName(QWidget* owner, const QString& filter) {
    g_lastFilter = filter;
    if (g_nextFileName) {
        QString name = *g_nextFileName;
        g_nextFileName.reset();
        return name;
    }
    // Where the user last found a document, else the documents folder, as a desktop's own
    // dialogs do; never the program's working folder.
    static QString lastFolder;
    QString folder = lastFolder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    }
    const QString chosen = QFileDialog::getOpenFileName(owner, QString(), folder, filter);
    if (!chosen.isEmpty()) lastFolder = QFileInfo(chosen).absolutePath();
    return chosen;
}

QString FileDialogs::lastFilter() {
    return g_lastFilter;
}

void MessageBoxes::setNextAnswer(QMessageBox::StandardButton answer) {
    g_answers.push_back(answer);
}

QMessageBox::StandardButton MessageBoxes::Show(QWidget* owner, QMessageBox::Icon icon,
                                               const QString& caption, const QString& text,
                                               QMessageBox::StandardButtons buttons) {
    g_shown.push_back({caption, text});
    if (!g_answers.empty()) {
        const QMessageBox::StandardButton answer = g_answers.front();
        g_answers.pop_front();
        return answer;
    }
    QMessageBox box(icon, caption, text, buttons, Anchor(owner));
    Prepare(box);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QWidget* MessageBoxes::Anchor(QWidget* owner) {
    QWidget* over = owner;
    while (over && !over->isVisible()) over = over->parentWidget();
    return over ? over : owner;
}

void MessageBoxes::Prepare(QMessageBox& box) {
    LocalizeButtons(box);
    // A box narrower than its caption gets "…" for a title from the window manager: room for
    // the caption and the title bar's own buttons.
    const int captionWidth = QFontMetrics(box.font()).horizontalAdvance(box.windowTitle());
    const int least = std::max(kLeastBoxWidth, captionWidth + kTitleBarButtonsWidth);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(least, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

void MessageBoxes::LocalizeButtons(QMessageBox& box) {
    const struct {
        QMessageBox::StandardButton button;
        const char* text;
    } captions[] = {{QMessageBox::Ok, "确定"},
                    {QMessageBox::Yes, "是(&Y)"},
                    {QMessageBox::No, "否(&N)"},
                    {QMessageBox::Cancel, "取消"}};
    for (const auto& c : captions)
        if (QAbstractButton* b = box.button(c.button)) b->setText(QString::fromUtf8(c.text));
}

const std::vector<MessageBoxes::Shown>& MessageBoxes::shown() {
    return g_shown;
}

void MessageBoxes::clear() {
    g_shown.clear();
    g_answers.clear();
}

void Desktop::startRecording() {
    g_recording = true;
    g_openSucceeds = true;
    g_opened.clear();
    g_started.clear();
}

void Desktop::stopRecording() {
    g_recording = false;
}

QList<QUrl> Desktop::openedUrls() {
    return g_opened;
}

QStringList Desktop::startedPrograms() {
    return g_started;
}

void Desktop::setOpenSucceeds(bool succeeds) {
    g_openSucceeds = succeeds;
}

bool Desktop::OpenUrl(const QUrl& url) {
    if (g_recording) {
        g_opened.push_back(url);
        return g_openSucceeds;
    }
    return QDesktopServices::openUrl(url);
}

bool Desktop::StartProgram(const QString& path) {
    if (g_recording) {
        g_started.push_back(path);
        return true;
    }
    return QProcess::startDetached(path, {});
}

}  // namespace orvanta::ui
