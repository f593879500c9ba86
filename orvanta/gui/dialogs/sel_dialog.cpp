#include "orvanta/gui/dialogs/sel_dialog.h"
#include "orvanta/gui/kit/control_ids.h"

#include <QLineEdit>
#include <QPainter>

#include "orvanta/gui/dialogs/checking_dlg.h"
#include "orvanta/gui/dialogs/help_picture_dialog.h"
#include "orvanta/gui/kit/seams.h"
#include "orvanta/gui/kit/skin.h"
#include "orvanta/gui/kit/skinned_button.h"
#include "orvanta/gui/kit/skinned_label.h"

namespace orvanta::ui {

CSelDialog::CSelDialog(QDialog* mainWindow, std::unique_ptr<ReadingPort> reading)
    : QDialog(mainWindow, Qt::Dialog | Qt::FramelessWindowHint), m_pMainWindow(mainWindow) {
    setObjectName(QStringLiteral("CSelDialog"));
    setWindowTitle(QString());
    setFont(DialogFont());

    m_pCheckingDlg = new CCHeckingDlg(this, mainWindow, std::move(reading));
    m_pCheckingDlg->hide();

    m_bmpBack = LoadPicture(kBmpBackground);
    m_bmpStart = LoadPicture(kBmpStartButton);
    setFixedSize(kWindowWidth, kWindowHeight);

    auto* caption = new SkinnedLabel(QStringLiteral("请选择文章："), this);
    SetControlId(caption, kSelectionCaption);
    caption->setGeometry(30, 125, 80, 25);

    m_pPathBox = new QLineEdit(this);
    SetControlId(m_pPathBox, kPathBox);
    m_pPathBox->setGeometry(105, 120, 450, 25);

    auto makeButton = [this](int id, const QString& text, QRect where) {
        auto* button = new SkinnedButton(text, this);
        SetControlId(button, id);
        button->SetImages(nullptr, nullptr);
        button->setGeometry(where);
        return button;
    };
    auto* browse = makeButton(kBrowseButton, QStringLiteral("......"), QRect(561, 120, 50, 25));
    connect(browse, &QPushButton::clicked, this, &CSelDialog::OnBrowse);
    auto* start = makeButton(kStartButton, QString(), QRect(165, 238, 314, 139));
    start->SetImages(&m_bmpStart, &m_bmpStart);
    connect(start, &QPushButton::clicked, this, &CSelDialog::OnStart);
    auto* close = makeButton(kCloseButton, QStringLiteral("X"), QRect(623, 2, 15, 15));
    connect(close, &QPushButton::clicked, this, &CSelDialog::reject);
    auto* minimise = makeButton(kMinimiseButton, QStringLiteral("＿"), QRect(606, 2, 15, 15));
    connect(minimise, &QPushButton::clicked, this, &CSelDialog::OnMinimise);
    auto* help = makeButton(kHelpButton, QStringLiteral("?"), QRect(589, 2, 15, 15));
    connect(help, &QPushButton::clicked, this, &CSelDialog::OnHelpPicture);
}

CSelDialog::~CSelDialog() {
    // The checking dialog goes first: its run is abandoned before this window is gone.
    delete m_pCheckingDlg;
    m_pCheckingDlg = nullptr;
}

void CSelDialog::ClearChoice() {
    m_strFilePath.clear();
    m_pPathBox->clear();
}

QString CSelDialog::FileFilter() {
    return QStringLiteral("word文档 (*.doc *.docx)");
}

void CSelDialog::OnBrowse() {
    const QString chosen = FileDialogs::GetOpenFileName(this, FileFilter());
    if (chosen.isEmpty()) return;
    m_pPathBox->setText(chosen);
    m_strFilePath = chosen;
}

void CSelDialog::OnStart() {
    // Only a browsed path counts; what was typed into the box is not read.
    if (m_strFilePath.isEmpty()) {
        MessageBoxes::Show(this, QMessageBox::NoIcon, QStringLiteral("Orvanta"),
                           QStringLiteral("请选择文件！"), QMessageBox::Ok);
        return;
    }
    if (!m_pCheckingDlg->StartRun(QString(m_strFilePath))) {
        MessageBoxes::Show(this, QMessageBox::Information, QStringLiteral("Orvanta"),
                           QStringLiteral("上一次检测仍在结束中，请稍后再试。"), QMessageBox::Ok);
        return;
    }
    CentreOver(m_pCheckingDlg, this);
    m_pCheckingDlg->show();
    m_pCheckingDlg->raise();
    m_pCheckingDlg->activateWindow();
}

void CSelDialog::OnMinimise() {
    if (m_pMainWindow) m_pMainWindow->showMinimized();
}

void CSelDialog::OnHelpPicture() {
    ShowHelpPicture(this);
}

void CSelDialog::reject() {
    if (m_pMainWindow) m_pMainWindow->done(0);
    QDialog::reject();
}

void CSelDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawPicture(painter, m_bmpBack);
}

}  // namespace orvanta::ui
