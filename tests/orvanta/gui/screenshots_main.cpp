// Walks Orvanta's windows through their states and saves a PNG of each (scripts/screenshots.sh
// runs it under Xvfb). Nothing is started or opened: the desktop hand-overs are recorded.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "orvanta/core/report/report_problem.h"
#include "orvanta/gui/dialogs/checking_dialog.h"
#include "orvanta/gui/dialogs/help_picture_dialog.h"
#include "orvanta/gui/dialogs/main_window.h"
#include "orvanta/gui/dialogs/selection_dialog.h"
#include "orvanta/gui/dialogs/splash_window.h"
#include "orvanta/gui/dialogs/verification_code_dialog.h"
#include "orvanta/gui/kit/seams.h"
#include "orvanta/gui/kit/skin.h"
#include "tests/support/gui_support.h"

using namespace orvanta;
using namespace orvanta::ui;

namespace {

QString g_dir;
int g_failures = 0;

void Settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(20);
    }
}

void Save(QWidget* w, const char* name) {
    Settle();
    const QString path = g_dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    if (!w->grab().save(path)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// A top-level grab of a window with a message box centred over it, as the user sees them.
void SaveWithBox(QWidget* window, const QString& caption, const QString& text,
                 QMessageBox::Icon icon, QMessageBox::StandardButtons buttons, const char* name) {
    QMessageBox box(icon, caption, text, buttons, window);
    MessageBoxes::Prepare(box);
    box.show();
    Settle();
    QImage shot = window->grab().toImage();
    const QImage boxShot = box.grab().toImage();
    QPainter p(&shot);
    const QPoint at((shot.width() - boxShot.width()) / 2, (shot.height() - boxShot.height()) / 2);
    p.fillRect(QRect(at + QPoint(3, 3), boxShot.size()), QColor(0, 0, 0, 60));
    p.drawImage(at, boxShot);
    p.end();
    const QString path = g_dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    shot.save(path);
    std::printf("%s\n", qPrintable(path));
    box.hide();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setFont(DialogFont());
    app.setWindowIcon(AppIcon());
    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(g_dir);
    Desktop::startRecording();

    auto reading = std::make_unique<orvanta::testing::FakeReading>();
    auto* fake = reading.get();
    fake->script = {orvanta::testing::Notice(NoticeKind::Progress, u"正在读取word内容......")};
    fake->holdBeforeLast = true;

    SplashWindow::EnableSplashScreen(true);
    MainWindow::SetCompanionNames(orvanta::testing::UniqueName("Renewel"),
                                  orvanta::testing::UniqueName("Vistrel"));
    MainWindow main(std::move(reading));
    main.show();
    if (SplashWindow* splash = SplashWindow::Current()) Save(splash, "01_splash");
    SplashWindow::TakeEvent(nullptr, new QEvent(QEvent::KeyPress));
    Save(&main, "02_main_window");
    // The small title buttons, enlarged, to judge their glyphs.
    main.grab(QRect(585, 0, 55, 20))
        .scaled(440, 160, Qt::KeepAspectRatio, Qt::FastTransformation)
        .save(g_dir + QStringLiteral("/02b_title_buttons_zoom.png"));

    HelpPictureDialog about(&main);
    about.show();
    Save(&about, "03_help_picture");
    about.hide();

    main.OnStartTile();
    SelectionDialog* sel = main.Selection();
    Save(sel, "04_selection");
    SaveWithBox(sel, QStringLiteral("Orvanta"), QStringLiteral("请选择文件！"), QMessageBox::NoIcon,
                QMessageBox::Ok, "05_selection_no_file");
    FileDialogs::setNextFileName(QStringLiteral("/home/student/论文/毕业论文-终稿.docx"));
    sel->OnBrowse();
    Save(sel, "06_selection_chosen");

    CheckingDialog* check = sel->Checking();
    sel->OnStart();
    orvanta::testing::WaitUntil([&] { return fake->reads.load() > 0; }, 3000);
    check->SetStatusText(u"正在读取word内容......(12/48)");
    Save(check, "07_checking_reading");

    check->StartElapsedTimer();
    for (int i = 0; i < 75; ++i) check->OnElapsedTick();
    check->SetStatusText(u"请稍等，您的文章正在检测中.....36/214(大概还需要3分钟完成！)");
    // Only what the engine can log: a unit's pieces until one reaches 70 % (which ends the
    // unit), three at most here, and a piece at 90 % or more counted whole.
    int unit = 0;
    int inUnit = 0;
    for (int i = 1; i <= 36; ++i) {
        int score = i * 37 % 100;
        if (score >= 90) score = 100;
        check->PrependLogLine(
            FormatW("第%04d段_%04d有效内容比对完成，相似率为%0.2f%%", unit, i, score * 1.0));
        if (score >= 70 || ++inUnit == 3) {
            ++unit;
            inUnit = 0;
        }
    }
    Save(check, "08_checking_comparing");
    check->SetStatusText(u"在线比对失败，请检查网络是否正常！");
    Save(check, "09_checking_network_trouble");
    SaveWithBox(check, QStringLiteral("提示"), QStringLiteral("任务未完成！是否要关闭？"),
                QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, "10_close_question");

    QTemporaryDir temp;
    QImage code(100, 32, QImage::Format_RGB32);
    code.fill(QColor(235, 240, 245));
    {
        QPainter p(&code);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(40, 60, 120), 2));
        QFont f = p.font();
        f.setPixelSize(22);
        f.setBold(true);
        p.setFont(f);
        p.drawText(code.rect(), Qt::AlignCenter, QStringLiteral("3fk9"));
    }
    const QString codePath = temp.filePath(QStringLiteral("vcode.jpg"));
    code.save(codePath, "JPEG");
    VerificationRequest request;
    request.imagePath = codePath.toStdString();
    request.secondsLeft = 30;
    VerificationCodeDialog vcode(request, check);
    vcode.show();
    for (int i = 0; i < 4; ++i) vcode.OnTimer();
    Save(&vcode, "11_verification_code");
    vcode.reject();

    check->StopElapsedTimer();
    check->SetStatusText(u"恭喜你，检测完成！");
    check->ShowCompletion(u"相似度为：23.47%",
                          "/home/student/论文/毕业论文-终稿_文章相似度检测报告.doc");
    check->ShowSecondFigure(u"去除引用后：21.05%");
    check->ShowReturnButton(true);
    Save(check, "12_completion");
    check->ShowCompletion(u"相似度为：23.47%",
                          "/home/student/文档/2024届毕业设计/论文/第三稿/"
                          "基于深度学习的图像识别方法研究_张三_本科毕业论文终稿_"
                          "文章相似度检测报告.doc");
    Save(check, "12b_completion_long_path");
    check->SetStatusText(u"检测完成，但报告未能生成！");
    check->ShowReportNotWritten(
        u"相似度为：23.47%", "/home/student/论文/毕业论文-终稿_文章相似度检测报告.doc",
        ReportProblemText({ReportProblemKind::NoSpace,
                           "/home/student/论文/毕业论文-终稿_文章相似度检测报告.doc",
                           "No space left on device"}));
    Save(check, "12c_report_not_written");
    check->ShowResultView(false);
    const WString damaged =
        u"无法创建检测日志，在线比对已停止！（/run/user/1000/orvanta：属于另一个用户（uid 1001））";
    check->SetStatusText(damaged);
    check->PrependLogLine(damaged);
    Save(check, "12d_private_folder_damaged");

    fake->Release();
    Desktop::stopRecording();
    return g_failures == 0 ? 0 : 1;
}
