#include "orvanta/gui/dialogs/checking_dialog.h"
#include "orvanta/gui/kit/control_ids.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QUrl>

#include "orvanta/core/report/report_problem.h"
#include "orvanta/gui/dialogs/help_picture_dialog.h"
#include "orvanta/gui/kit/seams.h"
#include "orvanta/gui/kit/search_service.h"
#include "orvanta/gui/kit/skin.h"
#include "orvanta/gui/kit/skinned_button.h"

namespace orvanta::ui {
namespace {

QString ToQString(const WString& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The completion panel's separator: an etched line between the panel's side borders, never over
// them.
class PanelRule final : public QWidget {
public:
    explicit PanelRule(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(1, 0, width() - 2, height()), QColor(160, 160, 160));
    }
};

SkinnedButton* TextButton(QWidget* parent, int id, const QString& text, QRect where) {
    auto* button = new SkinnedButton(text, parent);
    SetControlId(button, id);
    button->SetImages(nullptr, nullptr);
    button->setGeometry(where);
    return button;
}

}  // namespace

CheckingDialog::CheckingDialog(QWidget* owner, QDialog* mainWindow,
                               std::unique_ptr<ReadingPort> reading)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint),
      m_mainWindow(mainWindow),
      m_ports(std::make_unique<Ports>(this)) {
    setObjectName(QStringLiteral("CheckingDialog"));
    setWindowTitle(QString());
    setFont(DialogFont());
    m_resultFont = SongFont(20, 600);
    m_background = LoadPicture(kBmpBackground);
    setFixedSize(kWindowWidth, kWindowHeight);

    auto* caption = new SkinnedLabel(QStringLiteral("检测状态:"), this);
    SetControlId(caption, kStatusCaption);
    caption->setGeometry(25, 75, 60, 25);

    m_statusLine = new SkinnedLabel(QStringLiteral("Message Show"), this);
    SetControlId(m_statusLine, kStatusLine);
    // A text longer than the line ends in "…" before the return button; the log box and
    // screen readers have it whole.
    m_statusLine->SetEndEllipsis(true);
    m_statusLine->setGeometry(85, 75, 450, 25);

    m_returnButton =
        TextButton(this, kReturnButton, QStringLiteral("返回主界面"), QRect(535, 70, 80, 25));
    connect(m_returnButton, &QPushButton::clicked, this, &CheckingDialog::OnReturn);

    m_elapsedLabel = new SkinnedLabel(QStringLiteral("检查计时：00:00:00"), this);
    SetControlId(m_elapsedLabel, kElapsedTime);
    m_elapsedLabel->setGeometry(25, 105, 200, 25);

    m_logBox = new QPlainTextEdit(this);
    SetControlId(m_logBox, kLogBox);
    m_logBox->setReadOnly(true);
    m_logBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_logBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_logBox->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_logBox->setFrameShape(QFrame::Box);
    m_logBox->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: rgba(255, 255, 255, 200); border: 1px solid "
                       "#8a8470; color: black; }"));
    m_logBox->setGeometry(25, 135, 590, 310);

    auto* close = TextButton(this, kCloseButton, QStringLiteral("X"), QRect(623, 2, 15, 15));
    connect(close, &QPushButton::clicked, this, &CheckingDialog::reject);
    auto* minimise = TextButton(this, kMinimiseButton, QStringLiteral("＿"), QRect(606, 2, 15, 15));
    connect(minimise, &QPushButton::clicked, this, &CheckingDialog::OnMinimise);
    auto* help = TextButton(this, kHelpButton, QStringLiteral("?"), QRect(589, 2, 15, 15));
    connect(help, &QPushButton::clicked, this, &CheckingDialog::OnHelpPicture);

    // The completion panel and what it holds.
    m_panel = new QFrame(this);
    SetControlId(m_panel, kCompletionPanel);
    m_panel->setFrameShape(QFrame::Box);
    m_panel->setStyleSheet(
        QStringLiteral("QFrame#id%1 { border: 1px solid black; background: transparent; }")
            .arg(kCompletionPanel));
    m_panel->setGeometry(70, 190, 500, 140);

    auto* icon = new QLabel(m_panel);
    SetControlId(icon, kPanelIcon);
    icon->setPixmap(AppIcon().pixmap(48, 48));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    icon->setGeometry(25, 25, 50, 50);

    m_reportName = new SkinnedLabel(QStringLiteral("测试文档.doc"), m_panel);
    SetControlId(m_reportName, kReportName);
    // A long file name would wrap into a half-cut second line; like the path beneath, it
    // loses its middle and keeps its ending.
    m_reportName->SetPathEllipsis(true);
    m_reportName->setGeometry(80, 30, 400, 25);

    m_reportPath = new SkinnedLabel(QStringLiteral("c:\\test.docx"), m_panel);
    SetControlId(m_reportPath, kReportPath);
    m_reportPath->SetPathEllipsis(true);
    m_reportPath->setGeometry(80, 55, 400, 25);

    auto* line = new PanelRule(m_panel);
    SetControlId(line, kPanelRule);
    line->setGeometry(0, 95, 500, 1);

    auto* openReport = new SkinnedLabel(QStringLiteral("查看检测报告"), m_panel);
    SetControlId(openReport, kOpenReportLink);
    openReport->setGeometry(330, 107, 80, 25);
    auto* openFolder = new SkinnedLabel(QStringLiteral("打开目录"), m_panel);
    SetControlId(openFolder, kOpenFolderLink);
    openFolder->setGeometry(420, 107, 70, 25);
    m_openReportLink = openReport;
    m_openFolderLink = openFolder;
    for (SkinnedLabel* link : {openReport, openFolder}) {
        link->SetTextColor(QColor(0, 0, 255));
        link->SetLink(true);
        link->SetNotify(true);
    }

    m_resultLine = new SkinnedLabel(QStringLiteral("恭喜你，检测完成！"), this);
    SetControlId(m_resultLine, kResultLine);
    m_resultLine->setFont(m_resultFont);
    m_resultLine->setGeometry(220, 150, 200, 30);
    // Beside the large figure, on its line (PlaceSecondFigure), so no control of the dialog
    // moves and neither text touches the other.
    m_secondFigure = new SkinnedLabel(QString(), this);
    SetControlId(m_secondFigure, kSecondFigure);
    m_secondFigure->setVisible(false);
    PlaceSecondFigure();

    m_elapsedTimer.setInterval(1000);
    connect(&m_elapsedTimer, &QTimer::timeout, this, &CheckingDialog::OnElapsedTick);
    m_repaintTimer.setSingleShot(true);
    m_repaintTimer.setInterval(kRepaintMs);
    connect(&m_repaintTimer, &QTimer::timeout, this, &CheckingDialog::OnRepaintTimer);

    m_logBox->setTabChangesFocus(true);
    m_logBox->setAccessibleName(QStringLiteral("检测记录"));
    m_returnButton->setAutoDefault(true);
    NameCaptionButtons(this);
    // The links of a finished check, the way back, the log, then the small buttons.
    SetTabOrder(this, {kOpenReportLink, kOpenFolderLink, kReturnButton, kLogBox, kHelpButton,
                       kMinimiseButton, kCloseButton});

    // The controller loads the limit keys and lets no engine go on until a comparison begins.
    if (!reading) reading = MakeDocumentReading(&m_ports->messages);
    m_controller = std::make_unique<RunController>(*this, std::move(reading));
    m_ports->sink = std::make_unique<QtNoticeSink>(m_ports->gui, *m_controller);
    m_controller->SetNoticeSink(m_ports->sink.get());
    m_controller->SetEngineSettings(BuiltInEngineSettings());
    m_controller->SetVerificationPrompt(&m_ports->prompt);
    m_controller->SetResumeQuestion([this] {
        // Answered by no one because the program ends: going on keeps the scored pieces (the
        // run itself is abandoned with the window); "No" would forget them.
        if (m_ending) return true;
        const bool resume =
            MessageBoxes::Show(this, QMessageBox::Question, QStringLiteral("提示"),
                               QStringLiteral("上次检测未完成，是否继续？"),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        return resume || m_ending;
    });
    LoadLimitKeys(m_controller->LimitKeys());
}

void QtMessagePort::ShowMessage(const WString& text) {
    m_gui.Run([&] {
        MessageBoxes::Show(m_owner, QMessageBox::Warning, QStringLiteral("Orvanta"),
                           ToQString(text), QMessageBox::Ok);
    });
}

namespace {
std::atomic<bool> g_workersOutlivedWindow{false};
}

bool CheckingDialog::WorkersOutlivedWindow() {
    return g_workersOutlivedWindow.load();
}

CheckingDialog::~CheckingDialog() {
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

void CheckingDialog::PrepareForEnd() {
    m_ending = true;
    m_ports->prompt.CancelPending();
}

void CheckingDialog::Shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    m_elapsedTimer.stop();
    // Workers that are waiting on this window give up, an open code prompt closes, and the
    // engine stops at its next unit boundary without writing a report.
    m_ports->gui.Close();
    m_ports->prompt.CancelPending();
    m_controller->AbandonRun();
}

void CheckingDialog::SetEngineSettings(const EngineSettings& settings) {
    m_givenSettings = settings;
}

EngineSettings CheckingDialog::SettingsForNextRun() const {
    // Read for every check: a changed setting applies to the next one.
    return m_givenSettings ? *m_givenSettings : EngineSettingsFor(ReadSearchService());
}

bool CheckingDialog::StartRun(const QString& path) {
    m_controller->SetEngineSettings(SettingsForNextRun());
    return m_controller->StartRun(path.toStdString());
}

QString CheckingDialog::FormatElapsed() {
    if (m_seconds >= 60) {
        m_minutes += 1;
        m_seconds = 0;
    }
    if (m_minutes >= 60) {
        m_hours += 1;
        m_minutes = 0;
    }
    return QString::asprintf("%02d:%02d:%02d", m_hours, m_minutes, m_seconds);
}

void CheckingDialog::OnElapsedTick() {
    m_seconds += 1;
    const QString time = FormatElapsed();
    m_elapsedLabel->setText(QStringLiteral("检测计时：") + time);
}

void CheckingDialog::OnReturn() {
    done(QDialog::Accepted);
    if (auto* selection = qobject_cast<QDialog*>(parentWidget()))
        selection->done(QDialog::Accepted);
    if (m_mainWindow) {
        m_mainWindow->show();
        m_mainWindow->raise();
        m_mainWindow->activateWindow();
    }
}

void CheckingDialog::OnMinimise() {
    if (m_mainWindow) m_mainWindow->showMinimized();
}

void CheckingDialog::OnHelpPicture() {
    ShowHelpPicture(this);
}

void CheckingDialog::reject() {
    if (!m_controller->IsFinished()) {
        const auto answer = MessageBoxes::Show(this, QMessageBox::Warning, QStringLiteral("提示"),
                                               QStringLiteral("任务未完成！是否要关闭？"),
                                               QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    EndProgram();
}

void CheckingDialog::EndProgram() {
    // An open code prompt would otherwise hold the program in its own loop.
    m_ports->prompt.CancelPending();
    if (m_mainWindow) m_mainWindow->done(0);
    QDialog::reject();
}

void CheckingDialog::OnLinkClicked(const QString& text) {
    // The report, or where none was written the marked copy that stays in its place.
    const QString file = m_linkedFile;
    if (file.isEmpty()) return;
    // Without a program to open it (no desktop opener installed) the user is at least told
    // where the file lies.
    auto tellWhere = [&](const char* what) {
        MessageBoxes::Show(this, QMessageBox::Information, QStringLiteral("提示"),
                           QString::fromUtf8(what) +
                               (m_linkedIsReport ? QStringLiteral("检测报告保存在：\n")
                                                 : QStringLiteral("标红副本保存在：\n")) +
                               file,
                           QMessageBox::Ok);
    };
    if (text == QStringLiteral("查看检测报告")) {
        if (!Desktop::OpenUrl(QUrl::fromLocalFile(file))) tellWhere("没有可以打开检测报告的程序。");
    } else if (text == QStringLiteral("打开目录")) {
        const qsizetype slash = LastPathSeparator(file);
        if (slash < 0) return;  // a bare name has no folder to open
        if (!Desktop::OpenUrl(
                QUrl::fromLocalFile(slash == 0 ? QStringLiteral("/") : file.left(slash))))
            tellWhere("没有可以打开目录的程序。");
    }
}

void CheckingDialog::SetStatusText(const WString& text) {
    const QString shown = ToQString(text);
    m_statusLine->setText(shown);
    RepaintAtDisplayRate(m_statusLine);
    emit statusChanged(shown);
}

void CheckingDialog::ClearLog() {
    m_logText.clear();
    m_logBox->clear();
}

void CheckingDialog::PrependLogLine(const WString& line) {
    PrependLine(m_logText, line);
    // Inserting at the top keeps a long run's log cheap to show.
    QTextCursor cursor(m_logBox->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(ToQString(line) + QLatin1Char('\n'));
    RepaintAtDisplayRate(m_logBox);
}

void CheckingDialog::RepaintAtDisplayRate(QWidget* control) {
    // Against a local service a line and a status text come for every piece, hundreds a
    // second: what changed is repainted at display rate, not for every change (a repaint
    // blends the log box over the picture, a status text is laid out again).
    if (!m_repaintTimer.isActive()) {
        m_repaintTimer.start();
        return;
    }
    if (control->updatesEnabled()) {
        control->setUpdatesEnabled(false);
        m_heldRepaints.push_back(control);
    }
}

void CheckingDialog::OnRepaintTimer() {
    if (m_heldRepaints.isEmpty()) return;
    for (const QPointer<QWidget>& control : m_heldRepaints)
        if (control) control->setUpdatesEnabled(true);
    m_heldRepaints.clear();
    m_repaintTimer.start();
}

void CheckingDialog::ShowResultView(bool result) {
    m_logBox->setVisible(!result);
    m_panel->setVisible(result);
    m_resultLine->setVisible(result);
    m_secondFigure->setVisible(result && !m_secondFigure->text().isEmpty());
}

void CheckingDialog::ShowSecondFigure(const WString& text) {
    m_secondFigure->setText(ToQString(text));
    PlaceSecondFigure();
    m_secondFigure->setVisible(m_resultLine->isVisible() && !text.empty());
}

void CheckingDialog::PlaceSecondFigure() {
    // Its baseline on the large figure's, a gap after the figure's last character.
    const QRect result = m_resultLine->geometry();
    const QFontMetrics large(m_resultLine->font());
    const QFontMetrics small(m_secondFigure->font());
    const int textEnd =
        result.left() + std::min(result.width(), large.horizontalAdvance(m_resultLine->text()));
    const int left = textEnd + kSecondFigureGap;
    const int baseline = result.top() + large.ascent();
    m_secondFigure->setGeometry(left, baseline - small.ascent(), kWindowWidth - 25 - left,
                                small.height());
}

void CheckingDialog::StartElapsedTimer() {
    m_hours = 0;
    m_minutes = 0;
    m_seconds = 0;
    m_elapsedLabel->setText(QStringLiteral("检查计时：") + QStringLiteral("00:00:00"));
    m_elapsedTimer.start();
}

void CheckingDialog::StopElapsedTimer() {
    m_elapsedTimer.stop();
}

void CheckingDialog::ShowCompletion(const WString& resultText, const std::string& reportPath) {
    m_resultLine->setText(ToQString(resultText));
    PlaceSecondFigure();
    ShowResultView(true);
    const QString report = QString::fromStdString(reportPath);
    const qsizetype slash = LastPathSeparator(report);
    m_reportName->setText(slash < 0 ? report : report.mid(slash + 1));
    m_reportPath->setText(report);
    m_openReportLink->setVisible(true);
    m_openFolderLink->setVisible(true);
    m_openFolderLink->setAccessibleName(QString());
    m_linkedFile = report;
    m_linkedIsReport = true;
    // The keyboard is where the user goes next: Enter opens the report.
    m_openReportLink->setFocus(Qt::OtherFocusReason);
}

void CheckingDialog::ShowReportNotWritten(const WString& resultText, const std::string& reportPath,
                                          const std::string& reason) {
    ShowCompletion(resultText, reportPath);
    const QString report = QString::fromStdString(reportPath);
    const qsizetype slash = LastPathSeparator(report);
    m_reportName->setText(QStringLiteral("报告未能生成：") +
                          (slash < 0 ? report : report.mid(slash + 1)));
    // Why, in the user's words and naming the folder or the template, never a temporary file;
    // the panel's folder link then leads to the marked copy when one stays.
    const std::optional<ReportOutcome>& outcome = m_controller->LastReport();
    const bool known = outcome && outcome->problem.kind != ReportProblemKind::None;
    QString why = known ? QString::fromStdString(ReportProblemText(outcome->problem))
                        : QString::fromStdString(reason.empty() ? reportPath : reason);
    m_reportPath->setText(why);
    const QString markedCopy =
        outcome ? QString::fromStdString(outcome->markedCopyPath) : QString();
    m_linkedFile = markedCopy;
    m_linkedIsReport = false;
    m_openReportLink->setVisible(false);
    m_openFolderLink->setVisible(!markedCopy.isEmpty());
    m_openFolderLink->setAccessibleName(QStringLiteral("打开标红副本所在目录"));
    if (!markedCopy.isEmpty()) {
        const qsizetype cut = LastPathSeparator(markedCopy);
        m_reportName->setText(QStringLiteral("报告未能生成，标红副本：") +
                              (cut < 0 ? markedCopy : markedCopy.mid(cut + 1)));
        m_openFolderLink->setFocus(Qt::OtherFocusReason);
    }
}

void CheckingDialog::ShowReturnButton(bool shown) {
    m_returnButton->setVisible(shown);
    // Once the run is over, Enter (away from a link) goes back to the main window.
    m_returnButton->setDefault(shown);
}

void CheckingDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawPicture(painter, m_background);
}

}  // namespace orvanta::ui
