#include "orvanta/gui/dialogs/checking_dlg.h"
#include "orvanta/gui/kit/control_ids.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QUrl>

#include "orvanta/gui/dialogs/help_picture_dialog.h"
#include "orvanta/gui/kit/seams.h"
#include "orvanta/gui/kit/skin.h"
#include "orvanta/gui/kit/skinned_button.h"

namespace orvanta::ui {
namespace {

QString Q(const WString& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

SkinnedButton* TextButton(QWidget* parent, int id, const QString& text, QRect where) {
    auto* button = new SkinnedButton(text, parent);
    SetControlId(button, id);
    button->SetImages(nullptr, nullptr);
    button->setGeometry(where);
    return button;
}

}  // namespace

CCHeckingDlg::CCHeckingDlg(QWidget* owner, QDialog* mainWindow,
                           std::unique_ptr<ReadingPort> reading)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint),
      m_pMainWindow(mainWindow),
      m_ports(std::make_unique<Ports>(this)) {
    setObjectName(QStringLiteral("CCHeckingDlg"));
    setWindowTitle(QString());
    setFont(DialogFont());
    m_fontResult = SongFont(20, 600);
    m_bmpBack = LoadPicture(kBmpBackground);
    setFixedSize(kWindowWidth, kWindowHeight);

    auto* caption = new SkinnedLabel(QStringLiteral("检测状态:"), this);
    SetControlId(caption, kStatusCaption);
    caption->setGeometry(25, 75, 60, 25);

    m_pStatus = new QLabel(QStringLiteral("Message Show"), this);
    SetControlId(m_pStatus, kStatusLine);
    m_pStatus->setAutoFillBackground(false);
    m_pStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pStatus->setGeometry(85, 75, 450, 25);

    m_pReturn =
        TextButton(this, kReturnButton, QStringLiteral("返回主界面"), QRect(535, 70, 80, 25));
    connect(m_pReturn, &QPushButton::clicked, this, &CCHeckingDlg::OnReturn);

    m_pTimeLabel = new SkinnedLabel(QStringLiteral("检查计时：00:00:00"), this);
    SetControlId(m_pTimeLabel, kElapsedTime);
    m_pTimeLabel->setGeometry(25, 105, 200, 25);

    m_pLog = new QPlainTextEdit(this);
    SetControlId(m_pLog, kLogBox);
    m_pLog->setReadOnly(true);
    m_pLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_pLog->setFrameShape(QFrame::Box);
    m_pLog->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: rgba(255, 255, 255, 200); border: 1px solid "
                       "#8a8470; color: black; }"));
    m_pLog->setGeometry(25, 135, 590, 310);

    auto* close = TextButton(this, kCloseButton, QStringLiteral("X"), QRect(623, 2, 15, 15));
    connect(close, &QPushButton::clicked, this, &CCHeckingDlg::reject);
    auto* minimise = TextButton(this, kMinimiseButton, QStringLiteral("＿"), QRect(606, 2, 15, 15));
    connect(minimise, &QPushButton::clicked, this, &CCHeckingDlg::OnMinimise);
    auto* help = TextButton(this, kHelpButton, QStringLiteral("?"), QRect(589, 2, 15, 15));
    connect(help, &QPushButton::clicked, this, &CCHeckingDlg::OnHelpPicture);

    // The completion panel and what it holds.
    m_pPanel = new QFrame(this);
    SetControlId(m_pPanel, kCompletionPanel);
    m_pPanel->setFrameShape(QFrame::Box);
    m_pPanel->setStyleSheet(
        QStringLiteral("QFrame#id%1 { border: 1px solid black; background: transparent; }")
            .arg(kCompletionPanel));
    m_pPanel->setGeometry(70, 190, 500, 140);

    auto* icon = new QLabel(m_pPanel);
    SetControlId(icon, kPanelIcon);
    icon->setPixmap(AppIcon().pixmap(48, 48));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    icon->setGeometry(25, 25, 50, 50);

    m_pReportName = new SkinnedLabel(QStringLiteral("测试文档.doc"), m_pPanel);
    SetControlId(m_pReportName, kReportName);
    // A long file name would wrap into a half-cut second line; like the path beneath, it
    // loses its middle and keeps its ending.
    m_pReportName->SetPathEllipsis(true);
    m_pReportName->setGeometry(80, 30, 400, 25);

    m_pReportPath = new SkinnedLabel(QStringLiteral("c:\\test.docx"), m_pPanel);
    SetControlId(m_pReportPath, kReportPath);
    m_pReportPath->SetPathEllipsis(true);
    m_pReportPath->setGeometry(80, 55, 400, 25);

    auto* line = new QFrame(m_pPanel);
    SetControlId(line, kPanelRule);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(0, 95, 500, 2);

    auto* openReport = new SkinnedLabel(QStringLiteral("查看检测报告"), m_pPanel);
    SetControlId(openReport, kOpenReportLink);
    openReport->setGeometry(330, 107, 80, 25);
    auto* openFolder = new SkinnedLabel(QStringLiteral("打开目录"), m_pPanel);
    SetControlId(openFolder, kOpenFolderLink);
    openFolder->setGeometry(420, 107, 70, 25);
    m_pOpenReport = openReport;
    m_pOpenFolder = openFolder;
    for (SkinnedLabel* link : {openReport, openFolder}) {
        link->SetTextColor(QColor(0, 0, 255));
        link->SetLink(true);
        link->SetNotify(true);
    }

    m_pResult = new SkinnedLabel(QStringLiteral("恭喜你，检测完成！"), this);
    SetControlId(m_pResult, kResultLine);
    m_pResult->setFont(m_fontResult);
    m_pResult->setGeometry(220, 150, 200, 30);
    // In the gap between the result line and the panel, so no control of the dialog moves.
    m_pSecondFigure = new SkinnedLabel(QString(), this);
    SetControlId(m_pSecondFigure, kSecondFigure);
    m_pSecondFigure->setGeometry(220, 172, 200, 15);
    m_pSecondFigure->setVisible(false);

    m_elapsedTimer.setInterval(1000);
    connect(&m_elapsedTimer, &QTimer::timeout, this, &CCHeckingDlg::OnElapsedTick);

    // The controller loads the limit keys and lets no engine go on until a comparison begins.
    if (!reading) reading = MakeDocumentReading(&m_ports->messages);
    m_controller = std::make_unique<RunController>(*this, std::move(reading));
    m_ports->sink = std::make_unique<QtNoticeSink>(m_ports->gui, *m_controller);
    m_controller->SetNoticeSink(m_ports->sink.get());
    m_controller->SetVerificationPrompt(&m_ports->prompt);
    m_controller->SetResumeQuestion([this] {
        return MessageBoxes::Show(this, QMessageBox::Question, QStringLiteral("提示"),
                                  QStringLiteral("上次检测未完成，是否继续？"),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
    LoadLimitKeys(m_controller->LimitKeys());
}

void QtMessagePort::ShowMessage(const WString& text) {
    m_gui.Run([&] {
        MessageBoxes::Show(m_pOwner, QMessageBox::Warning, QStringLiteral("Orvanta"), Q(text),
                           QMessageBox::Ok);
    });
}

namespace {
std::atomic<bool> g_workersOutlivedWindow{false};
}

bool CCHeckingDlg::WorkersOutlivedWindow() {
    return g_workersOutlivedWindow.load();
}

CCHeckingDlg::~CCHeckingDlg() {
    Shutdown();
    // The engine stops at its next unit boundary; give it a moment, but never hold the
    // program's end for a slow download.
    if (!m_controller->WaitForThreads(std::chrono::seconds(2))) {
        g_workersOutlivedWindow = true;
        // Deliberately left alive: the threads still point at the controller's session and at
        // these ports, all closed now, until the process ends.
        (void)m_controller.release();
        (void)m_ports.release();
    }
}

void CCHeckingDlg::Shutdown() {
    if (m_bShutDown) return;
    m_bShutDown = true;
    m_elapsedTimer.stop();
    // Workers that are waiting on this window give up, an open code prompt closes, and the
    // engine stops at its next unit boundary without writing a report.
    m_ports->gui.Close();
    m_ports->prompt.CancelPending();
    m_controller->AbandonRun();
}

bool CCHeckingDlg::StartRun(const QString& path) {
    return m_controller->StartRun(path.toStdString());
}

QString CCHeckingDlg::FormatElapsed() {
    if (m_nSecond >= 60) {
        m_nMinute += 1;
        m_nSecond = 0;
    }
    if (m_nMinute >= 60) {
        m_nHour += 1;
        m_nMinute = 0;
    }
    return QString::asprintf("%02d:%02d:%02d", m_nHour, m_nMinute, m_nSecond);
}

void CCHeckingDlg::OnElapsedTick() {
    m_nSecond += 1;
    const QString time = FormatElapsed();
    m_pTimeLabel->setText(QStringLiteral("检测计时：") + time);
}

void CCHeckingDlg::OnReturn() {
    done(QDialog::Accepted);
    if (auto* selection = qobject_cast<QDialog*>(parentWidget()))
        selection->done(QDialog::Accepted);
    if (m_pMainWindow) {
        m_pMainWindow->show();
        m_pMainWindow->raise();
        m_pMainWindow->activateWindow();
    }
}

void CCHeckingDlg::OnMinimise() {
    if (m_pMainWindow) m_pMainWindow->showMinimized();
}

void CCHeckingDlg::OnHelpPicture() {
    ShowHelpPicture(this);
}

void CCHeckingDlg::reject() {
    if (!m_controller->IsFinished()) {
        const auto answer = MessageBoxes::Show(this, QMessageBox::Warning, QStringLiteral("提示"),
                                               QStringLiteral("任务未完成！是否要关闭？"),
                                               QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    EndProgram();
}

void CCHeckingDlg::EndProgram() {
    // An open code prompt would otherwise hold the program in its own loop.
    m_ports->prompt.CancelPending();
    if (m_pMainWindow) m_pMainWindow->done(0);
    QDialog::reject();
}

void CCHeckingDlg::OnLinkClicked(const QString& text) {
    const QString report = m_pReportPath->text();
    // Without a program to open it (no desktop opener installed) the user is at least told
    // where the report lies.
    auto tellWhere = [&](const char* what) {
        MessageBoxes::Show(this, QMessageBox::Information, QStringLiteral("提示"),
                           QString::fromUtf8(what) + QStringLiteral("检测报告保存在：\n") + report,
                           QMessageBox::Ok);
    };
    if (text == QStringLiteral("查看检测报告")) {
        if (!Desktop::OpenUrl(QUrl::fromLocalFile(report)))
            tellWhere("没有可以打开检测报告的程序。");
    } else if (text == QStringLiteral("打开目录")) {
        const qsizetype slash = report.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) return;  // a bare name has no folder to open
        if (!Desktop::OpenUrl(
                QUrl::fromLocalFile(slash == 0 ? QStringLiteral("/") : report.left(slash))))
            tellWhere("没有可以打开目录的程序。");
    }
}

void CCHeckingDlg::SetStatusText(const WString& text) {
    const QString shown = Q(text);
    m_pStatus->setText(shown);
    emit statusChanged(shown);
}

void CCHeckingDlg::ClearLog() {
    m_logText.clear();
    m_pLog->clear();
}

void CCHeckingDlg::PrependLogLine(const WString& line) {
    PrependLine(m_logText, line);
    // Inserting at the top keeps a long run's log cheap to show.
    QTextCursor cursor(m_pLog->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(Q(line) + QLatin1Char('\n'));
}

void CCHeckingDlg::ShowResultView(bool result) {
    m_pLog->setVisible(!result);
    m_pPanel->setVisible(result);
    m_pResult->setVisible(result);
    m_pSecondFigure->setVisible(result && !m_pSecondFigure->text().isEmpty());
}

void CCHeckingDlg::ShowSecondFigure(const WString& text) {
    m_pSecondFigure->setText(Q(text));
    m_pSecondFigure->setVisible(m_pResult->isVisible() && !text.empty());
}

void CCHeckingDlg::StartElapsedTimer() {
    m_nHour = 0;
    m_nMinute = 0;
    m_nSecond = 0;
    m_pTimeLabel->setText(QStringLiteral("检查计时：") + QStringLiteral("00:00:00"));
    m_elapsedTimer.start();
}

void CCHeckingDlg::StopElapsedTimer() {
    m_elapsedTimer.stop();
}

void CCHeckingDlg::ShowCompletion(const WString& resultText, const std::string& reportPath) {
    m_pResult->setText(Q(resultText));
    ShowResultView(true);
    const QString report = QString::fromStdString(reportPath);
    const qsizetype slash = report.lastIndexOf(QLatin1Char('/'));
    m_pReportName->setText(slash < 0 ? report : report.mid(slash + 1));
    m_pReportPath->setText(report);
    m_pOpenReport->setVisible(true);
    m_pOpenFolder->setVisible(true);
}

void CCHeckingDlg::ShowReportNotWritten(const WString& resultText, const std::string& reportPath,
                                        const std::string& reason) {
    ShowCompletion(resultText, reportPath);
    const QString report = QString::fromStdString(reportPath);
    const qsizetype slash = report.lastIndexOf(QLatin1Char('/'));
    m_pReportName->setText(QStringLiteral("报告未能生成：") +
                           (slash < 0 ? report : report.mid(slash + 1)));
    m_pReportPath->setText(reason.empty() ? report : QString::fromStdString(reason));
    m_pOpenReport->setVisible(false);
    m_pOpenFolder->setVisible(false);
}

void CCHeckingDlg::ShowReturnButton(bool shown) {
    m_pReturn->setVisible(shown);
}

void CCHeckingDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawPicture(painter, m_bmpBack);
}

}  // namespace orvanta::ui
