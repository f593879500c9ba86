#include "orvanta/gui/dialogs/selection_dialog.h"
#include "orvanta/gui/kit/control_ids.h"

#include <QDir>
#include <QLineEdit>
#include <QPainter>

#include "orvanta/gui/dialogs/checking_dialog.h"
#include "orvanta/gui/dialogs/help_picture_dialog.h"
#include "orvanta/gui/kit/seams.h"
#include "orvanta/gui/kit/skin.h"
#include "orvanta/gui/kit/skinned_button.h"
#include "orvanta/gui/kit/skinned_label.h"

namespace orvanta::ui {

SelectionDialog::SelectionDialog(QDialog* mainWindow, std::unique_ptr<ReadingPort> reading)
    : QDialog(mainWindow, Qt::Dialog | Qt::FramelessWindowHint), m_mainWindow(mainWindow) {
    setObjectName(QStringLiteral("SelectionDialog"));
    setWindowTitle(QString());
    setFont(DialogFont());

    m_checking = new CheckingDialog(this, mainWindow, std::move(reading));
    m_checking->hide();

    m_background = LoadPicture(kBmpBackground);
    m_startPicture = LoadPicture(kBmpStartButton);
    setFixedSize(kWindowWidth, kWindowHeight);

    auto* caption = new SkinnedLabel(QStringLiteral("请选择文章："), this);
    SetControlId(caption, kSelectionCaption);
    caption->setGeometry(30, 125, 80, 25);

    m_pathBox = new QLineEdit(this);
    SetControlId(m_pathBox, kPathBox);
    m_pathBox->setGeometry(105, 120, 450, 25);

    auto makeButton = [this](int id, const QString& text, QRect where) {
        auto* button = new SkinnedButton(text, this);
        SetControlId(button, id);
        button->SetImages(nullptr, nullptr);
        button->setGeometry(where);
        return button;
    };
    auto* browse = makeButton(kBrowseButton, QStringLiteral("......"), QRect(561, 120, 50, 25));
    connect(browse, &QPushButton::clicked, this, &SelectionDialog::OnBrowse);
    auto* start = makeButton(kStartButton, QString(), QRect(165, 238, 314, 139));
    start->SetImages(&m_startPicture, &m_startPicture);
    connect(start, &QPushButton::clicked, this, &SelectionDialog::OnStart);
    auto* close = makeButton(kCloseButton, QStringLiteral("X"), QRect(623, 2, 15, 15));
    connect(close, &QPushButton::clicked, this, &SelectionDialog::reject);
    auto* minimise = makeButton(kMinimiseButton, QStringLiteral("＿"), QRect(606, 2, 15, 15));
    connect(minimise, &QPushButton::clicked, this, &SelectionDialog::OnMinimise);
    auto* help = makeButton(kHelpButton, QStringLiteral("?"), QRect(589, 2, 15, 15));
    connect(help, &QPushButton::clicked, this, &SelectionDialog::OnHelpPicture);

    caption->setBuddy(m_pathBox);
    m_pathBox->setAccessibleName(caption->text());
    browse->setAccessibleName(QStringLiteral("选择文章"));
    start->setAccessibleName(QStringLiteral("开始检测"));
    NameCaptionButtons(this);
    // The path, the browse button, the start button, then the small buttons; Enter starts.
    SetTabOrder(
        this, {kPathBox, kBrowseButton, kStartButton, kHelpButton, kMinimiseButton, kCloseButton});
    start->setDefault(true);
    m_browseButton = browse;
    m_startButton = start;
}

SelectionDialog::~SelectionDialog() {
    // The checking dialog goes first: its run is abandoned before this window is gone.
    delete m_checking;
    m_checking = nullptr;
}

void SelectionDialog::ClearChoice() {
    m_filePath.clear();
    m_pathBox->clear();
    // Nothing is chosen yet: the keyboard starts at the browse button.
    m_browseButton->setFocus(Qt::OtherFocusReason);
}

QString SelectionDialog::FileFilter() {
    return QStringLiteral("word文档 (*.doc *.docx)");
}

void SelectionDialog::OnBrowse() {
    // Qt's dialogs answer with forward slashes everywhere; the path is shown, and carried
    // into the report's name, as the system writes it (C:\论文\初稿.docx on Windows).
    const QString chosen =
        QDir::toNativeSeparators(FileDialogs::GetOpenFileName(this, FileFilter()));
    if (chosen.isEmpty()) return;
    m_pathBox->setText(chosen);
    m_filePath = chosen;
    // Chosen: the next key press can start the check.
    m_startButton->setFocus(Qt::OtherFocusReason);
}

void SelectionDialog::OnStart() {
    // Only a browsed path counts; what was typed into the box is not read.
    if (m_filePath.isEmpty()) {
        MessageBoxes::Show(this, QMessageBox::NoIcon, QStringLiteral("Orvanta"),
                           QStringLiteral("请选择文件！"), QMessageBox::Ok);
        return;
    }
    if (!m_checking->StartRun(QString(m_filePath))) {
        MessageBoxes::Show(this, QMessageBox::Information, QStringLiteral("Orvanta"),
                           QStringLiteral("上一次检测仍在结束中，请稍后再试。"), QMessageBox::Ok);
        return;
    }
    CentreOver(m_checking, this);
    m_checking->show();
    m_checking->raise();
    m_checking->activateWindow();
}

void SelectionDialog::OnMinimise() {
    if (m_mainWindow) m_mainWindow->showMinimized();
}

void SelectionDialog::OnHelpPicture() {
    ShowHelpPicture(this);
}

void SelectionDialog::reject() {
    if (m_mainWindow) m_mainWindow->done(0);
    QDialog::reject();
}

void SelectionDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawPicture(painter, m_background);
}

}  // namespace orvanta::ui
