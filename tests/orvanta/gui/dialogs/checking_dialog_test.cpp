// The checking dialog over the run controller: its views of a run, the close question, the
// elapsed time, the completion panel and its links.
#include "selection_and_checking.h"

namespace orvanta::ui {
namespace {

TEST_F(SelectionAndChecking, WithoutAnOpenerTheLinksTellWhereTheReportIs) {
    ScriptCompletedRun();
    Browse(QStringLiteral("/papers/thesis.docx"));
    Click(m_sel, kStartButton);
    ASSERT_TRUE(WaitUntil([&] { return m_check->IsFinished(); }));
    Desktop::setOpenSucceeds(false);
    MessageBoxes::clear();
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    Click(FindControl(m_check, kCompletionPanel), kOpenReportLink);
    Click(FindControl(m_check, kCompletionPanel), kOpenFolderLink);
    ASSERT_EQ(MessageBoxes::shown().size(), 2u);
    const QString report = QStringLiteral("/papers/thesis_文章相似度检测报告.doc");
    for (const auto& box : MessageBoxes::shown()) {
        EXPECT_EQ(box.caption, QStringLiteral("提示"));
        EXPECT_TRUE(box.text.endsWith(QStringLiteral("检测报告保存在：\n") + report))
            << box.text.toStdString();
    }
    EXPECT_TRUE(MessageBoxes::shown()[0].text.contains(QStringLiteral("打开检测报告")));
    EXPECT_TRUE(MessageBoxes::shown()[1].text.contains(QStringLiteral("打开目录")));
}

TEST_F(SelectionAndChecking, CompletedRunShowsThePanelAndItsLinksOpenTheReport) {
    ScriptCompletedRun();
    Browse(QStringLiteral("/papers/thesis.v2.docx"));
    Click(m_sel, kStartButton);
    EXPECT_FALSE(Visible(kReturnButton)) << "no way back while the run goes on";
    ASSERT_TRUE(WaitUntil([&] { return m_check->IsFinished(); }));
    EXPECT_EQ(m_reports.load(), 1);
    EXPECT_EQ(Text(kStatusLine), QStringLiteral("恭喜你，检测完成！"));
    EXPECT_TRUE(Text(kResultLine).startsWith(QStringLiteral("相似度为：")));
    EXPECT_TRUE(Text(kResultLine).endsWith(QStringLiteral("%")));
    EXPECT_TRUE(Visible(kCompletionPanel));
    EXPECT_TRUE(Visible(kResultLine));
    EXPECT_TRUE(Visible(kSecondFigure));
    EXPECT_TRUE(Text(kSecondFigure).startsWith(QStringLiteral("去除引用后：")));
    EXPECT_TRUE(Text(kSecondFigure).endsWith(QStringLiteral("%")));
    EXPECT_FALSE(Visible(kLogBox));
    EXPECT_TRUE(Visible(kReturnButton));
    EXPECT_FALSE(m_check->IsElapsedTimerRunning());
    EXPECT_EQ(Text(kReportName), QStringLiteral("thesis.v2_文章相似度检测报告.doc"));
    EXPECT_EQ(Text(kReportPath), QStringLiteral("/papers/thesis.v2_文章相似度检测报告.doc"));

    Click(FindControl(m_check, kCompletionPanel), kOpenReportLink);
    Click(FindControl(m_check, kCompletionPanel), kOpenFolderLink);
    const QList<QUrl> opened = Desktop::openedUrls();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0],
              QUrl::fromLocalFile(QStringLiteral("/papers/thesis.v2_文章相似度检测报告.doc")));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(QStringLiteral("/papers")));

    // Back to the main window, then a second run on the same dialog.
    Click(m_check, kReturnButton);
    EXPECT_FALSE(m_check->isVisible());
    EXPECT_FALSE(m_sel->isVisible());
    EXPECT_TRUE(m_main.isVisible());
    m_check->PrependLogLine(u"旧的一行");
    m_sel->show();
    Browse(QStringLiteral("/papers/second.docx"));
    Click(m_sel, kStartButton);
    EXPECT_FALSE(m_check->IsFinished());
    EXPECT_TRUE(m_check->LogText().empty());
    EXPECT_TRUE(Visible(kLogBox));
    EXPECT_FALSE(Visible(kCompletionPanel));
    EXPECT_FALSE(Visible(kReturnButton));
    ASSERT_TRUE(WaitUntil([&] { return m_check->IsFinished(); }));
    EXPECT_EQ(m_reports.load(), 2);
    EXPECT_EQ(Text(kReportName), QStringLiteral("second_文章相似度检测报告.doc"));
}

TEST_F(SelectionAndChecking, TheLastProgressTextShowsAndDoneComesAfterAllOfIt) {
    constexpr int kParagraphs = 3000;
    auto progress = [](int i) {
        StatusNotice n;
        n.kind = NoticeKind::Progress;
        n.text = FormatW("正在读取word内容......(%d/%d)", i, kParagraphs);
        return n;
    };
    const QString last = QString::fromStdU16String(progress(kParagraphs).text);
    QStringList statuses;
    QObject::connect(m_check, &CheckingDialog::statusChanged,
                     [&](const QString& t) { statuses << t; });
    // Held before Done: the newest progress must reach the status line by itself. Not held:
    // Done must not overtake it.
    for (bool hold : {true, false}) {
        SCOPED_TRACE(hold ? "held before Done" : "Done right after");
        m_reading->script = {Notice(NoticeKind::Progress, u"正在读取word内容......")};
        for (int i = 1; i <= kParagraphs; ++i) m_reading->script.push_back(progress(i));
        m_reading->script.push_back(Notice(NoticeKind::Done, u"读取word内容完成!"));
        m_reading->holdBeforeLast = hold;
        statuses.clear();
        if (!hold) {
            Click(m_check, kReturnButton);
            m_sel->show();
        }
        Browse(QStringLiteral("/papers/long.docx"));
        Click(m_sel, kStartButton);
        if (hold) {
            ASSERT_TRUE(WaitUntil([&] { return Text(kStatusLine) == last; }))
                << Text(kStatusLine).toStdString();
            m_reading->Release();
        }
        ASSERT_TRUE(WaitUntil([&] { return m_check->IsFinished(); }));
        const qsizetype done = statuses.indexOf(QStringLiteral("读取word内容完成!"));
        ASSERT_GT(done, 0);
        EXPECT_EQ(statuses[done - 1], last);
        // What shows keeps the order of sending (the first text has no counter), and no
        // reading text comes after Done.
        int shown = -1;
        for (qsizetype k = 0; k < done; ++k) {
            const int i =
                statuses[k].section(QLatin1Char('('), 1).section(QLatin1Char('/'), 0, 0).toInt();
            EXPECT_GT(i, shown) << statuses[k].toStdString();
            shown = i;
        }
        for (qsizetype k = done + 1; k < statuses.size(); ++k)
            EXPECT_FALSE(statuses[k].startsWith(QStringLiteral("正在读取word内容")));
    }
}

TEST_F(SelectionAndChecking, ReadFailureLeavesNoWayBackButTheCloseQuestion) {
    m_reading->script = {Notice(NoticeKind::Progress, u"正在读取word内容......"),
                         Notice(NoticeKind::Failure, kReadFailure)};
    Browse(QStringLiteral("/papers/broken.docx"));
    Click(m_sel, kStartButton);
    ASSERT_TRUE(WaitUntil([&] { return m_check->Controller().Phase() == RunPhase::ReadFailed; }));
    EXPECT_EQ(Text(kStatusLine), QString::fromStdU16String(kReadFailure));
    EXPECT_FALSE(Visible(kReturnButton));
    EXPECT_FALSE(m_check->IsElapsedTimerRunning());
    EXPECT_EQ(Text(kElapsedTime), QStringLiteral("检查计时：00:00:00"));
    QSignalSpy finished(&m_main, &QDialog::finished);
    MessageBoxes::setNextAnswer(QMessageBox::No);
    Click(m_check, kCloseButton);
    ASSERT_EQ(MessageBoxes::shown().size(), 1u);
    EXPECT_EQ(MessageBoxes::shown()[0].text, QStringLiteral("任务未完成！是否要关闭？"));
    EXPECT_EQ(MessageBoxes::shown()[0].caption, QStringLiteral("提示"));
    EXPECT_TRUE(m_check->isVisible());
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(SelectionAndChecking, NetworkTroubleOnlyChangesTheStatusLine) {
    // One piece to query and a search host that refuses every connection: the fetcher keeps
    // retrying and reports the trouble while the comparison goes on.
    CheckUnit unit;
    unit.paragraphText = u"第一段的内容足够长，需要在线比对";
    unit.pieces = {u"第一段的内容足够长，需要在线比对"};
    m_reading->units = {unit};
    ScriptCompletedRun();
    EngineSettings settings = BuiltInEngineSettings();
    settings.pauseMinMs = 0;
    settings.pauseMaxMs = 0;
    settings.tempDir = m_temp.path().toStdString() + "/";
    settings.fetch.searchHost = "http://127.0.0.1:9";
    settings.fetch.maxPauseMs = 20;
    m_check->SetEngineSettings(settings);
    QStringList statuses;
    QObject::connect(m_check, &CheckingDialog::statusChanged,
                     [&](const QString& t) { statuses << t; });
    Browse(QStringLiteral("/papers/a.docx"));
    Click(m_sel, kStartButton);
    const QString trouble = QStringLiteral("在线比对失败，请检查网络是否正常！");
    ASSERT_TRUE(WaitUntil([&] { return Text(kStatusLine) == trouble; }))
        << statuses.join('\n').toStdString();
    EXPECT_EQ(m_check->Controller().Phase(), RunPhase::Comparing);
    EXPECT_TRUE(m_check->IsElapsedTimerRunning()) << "the clock keeps running";
    EXPECT_TRUE(Visible(kLogBox));
    EXPECT_FALSE(Visible(kCompletionPanel));
    EXPECT_FALSE(Visible(kResultLine));
    EXPECT_FALSE(Visible(kReturnButton));
    EXPECT_FALSE(m_check->IsFinished());
    EXPECT_TRUE(m_check->LogText().empty()) << "no result line for a piece not yet answered";
    EXPECT_EQ(statuses.indexOf(QStringLiteral("请稍等，正在读取文本.....")), 2)
        << "the comparison's first text comes before any engine notice";
}

struct CloseCase {
    const char* name;
    bool finished;
    QMessageBox::StandardButton answer;
    bool asked;
    bool ends;
};

class CloseQuestion : public SelectionAndChecking,
                      public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseQuestion, AskedOnlyWhileTheRunIsNotFinished) {
    const CloseCase& c = GetParam();
    if (c.finished) {
        ScriptCompletedRun();
    } else {
        // Still reading: the reader holds before its last notice.
        m_reading->script = {Notice(NoticeKind::Progress, u"正在读取word内容......"),
                             Notice(NoticeKind::Done, u"读取word内容完成!")};
        m_reading->holdBeforeLast = true;
    }
    Browse(QStringLiteral("/papers/a.docx"));
    Click(m_sel, kStartButton);
    if (c.finished) {
        ASSERT_TRUE(WaitUntil([&] { return m_check->IsFinished(); }));
    } else {
        ASSERT_TRUE(WaitUntil(
            [&] { return Text(kStatusLine) == QStringLiteral("正在读取word内容......"); }));
    }
    QSignalSpy finished(&m_main, &QDialog::finished);
    MessageBoxes::setNextAnswer(c.answer);
    QTest::keyClick(m_check, Qt::Key_Escape);
    EXPECT_EQ(MessageBoxes::shown().size(), c.asked ? 1u : 0u);
    EXPECT_EQ(finished.count(), c.ends ? 1 : 0);
    if (c.ends) {
        EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    }
    EXPECT_EQ(m_check->isVisible(), !c.ends);
    if (!c.finished) {
        m_reading->Release();
        if (!c.ends) {
            ASSERT_TRUE(WaitUntil([&] { return m_check->IsFinished(); }))
                << "a run answered No goes on";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CloseQuestion,
    ::testing::Values(CloseCase{"running_no", false, QMessageBox::No, true, false},
                      CloseCase{"running_yes", false, QMessageBox::Yes, true, true},
                      CloseCase{"finished", true, QMessageBox::NoButton, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectionAndChecking, ResultLinesGoOnTopNewestFirst) {
    m_check->ClearLog();
    for (const char16_t* line : {u"A", u"B", u"C"}) m_check->PrependLogLine(line);
    EXPECT_EQ(m_check->LogText(), u"C\r\nB\r\nA\r\n");
    auto* log = FindControlAs<QPlainTextEdit>(m_check, kLogBox);
    EXPECT_TRUE(log->toPlainText().startsWith(QStringLiteral("C\nB\nA")));
    EXPECT_TRUE(log->isReadOnly());
}

struct ElapsedCase {
    int ticks;
    const char* shown;
};

class ElapsedTime : public SelectionAndChecking,
                    public ::testing::WithParamInterface<ElapsedCase> {};

TEST_P(ElapsedTime, CountsSecondsIntoMinutesAndHours) {
    m_check->StartElapsedTimer();
    EXPECT_EQ(Text(kElapsedTime), QStringLiteral("检查计时：00:00:00"));
    for (int i = 0; i < GetParam().ticks; ++i) m_check->OnElapsedTick();
    EXPECT_EQ(Text(kElapsedTime), QString::fromUtf8(GetParam().shown));
    m_check->StopElapsedTimer();
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, ElapsedTime,
    ::testing::Values(ElapsedCase{1, "检测计时：00:00:01"}, ElapsedCase{59, "检测计时：00:00:59"},
                      ElapsedCase{60, "检测计时：00:01:00"}, ElapsedCase{61, "检测计时：00:01:01"},
                      ElapsedCase{3600, "检测计时：01:00:00"},
                      ElapsedCase{3661, "检测计时：01:01:01"}),
    [](const auto& info) { return std::to_string(info.param.ticks) + "_ticks"; });

struct NameCase {
    const char* report;
    const char* name;
};

class CompletionNames : public SelectionAndChecking,
                        public ::testing::WithParamInterface<NameCase> {};

TEST_P(CompletionNames, NameIsThePartAfterTheLastSlash) {
    m_check->ShowCompletion(u"相似度为：12.50%", GetParam().report);
    EXPECT_EQ(Text(kReportName), QString::fromUtf8(GetParam().name));
    EXPECT_EQ(Text(kReportPath), QString::fromUtf8(GetParam().report));
    EXPECT_EQ(Text(kResultLine), QStringLiteral("相似度为：12.50%"));
}

std::string CompletionCaseName(const ::testing::TestParamInfo<NameCase>& info) {
    const char* names[] = {"dotted_name", "bare_suffix", "dotted_folder"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CompletionNames,
    ::testing::Values(NameCase{"/d/papers/thesis.v2_文章相似度检测报告.doc",
                               "thesis.v2_文章相似度检测报告.doc"},
                      NameCase{"_文章相似度检测报告.doc", "_文章相似度检测报告.doc"},
                      NameCase{"/a.b/c_文章相似度检测报告.doc", "c_文章相似度检测报告.doc"}),
    CompletionCaseName);

// A report that was never written is named as such, with the cause, and offers no link to it.
TEST_F(SelectionAndChecking, AReportNotWrittenSaysWhyAndHidesTheLinks) {
    m_check->show();
    m_check->ShowReportNotWritten(u"相似度为：12.50%", "/d/ro/thesis_文章相似度检测报告.doc",
                                  "cannot create /d/ro/thesis_文章相似度检测报告.doc: denied");
    EXPECT_EQ(Text(kReportName), QStringLiteral("报告未能生成：thesis_文章相似度检测报告.doc"));
    EXPECT_EQ(Text(kReportPath),
              QStringLiteral("cannot create /d/ro/thesis_文章相似度检测报告.doc: denied"));
    EXPECT_EQ(Text(kResultLine), QStringLiteral("相似度为：12.50%"));
    for (int id : {kOpenReportLink, kOpenFolderLink})
        EXPECT_FALSE(FindControl(m_check, id)->isVisible()) << id;
    // The next completed run shows its links again.
    m_check->ShowCompletion(u"相似度为：12.50%", "/d/thesis_文章相似度检测报告.doc");
    for (int id : {kOpenReportLink, kOpenFolderLink})
        EXPECT_TRUE(FindControl(m_check, id)->isVisible()) << id;
}

TEST_F(SelectionAndChecking, ALongReportNameStaysOnItsOneLine) {
    // A thesis's file name easily fills the panel's width; a wrapped second line would be cut
    // in half by the label's height and run into the path beneath.
    m_check->ShowCompletion(u"相似度为：12.50%",
                            "/home/student/论文/基于深度学习的图像识别方法研究_张三_2024届本科"
                            "毕业论文终稿_文章相似度检测报告.doc");
    m_check->show();
    const QImage shot = m_check->grab().toImage();
    const QImage back = LoadPicture(kBmpBackground).toImage();
    QWidget* name = FindControl(m_check, kReportName);
    const QRect r(name->mapTo(m_check, QPoint(0, 0)), name->size());
    int ink = 0;
    for (int y = r.top() + 19; y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ink += shot.pixelColor(x, y) != back.pixelColor(x, y);
    EXPECT_EQ(ink, 0) << "nothing below the first line";
    EXPECT_TRUE(
        FindControlAs<QLabel>(m_check, kReportName)->text().endsWith(QStringLiteral(".doc")));
}

TEST_F(SelectionAndChecking, ControlsCarryTheirTextsColoursAndContainer) {
    EXPECT_EQ(m_sel->size(), QSize(kWindowWidth, kWindowHeight));
    EXPECT_EQ(m_check->size(), QSize(kWindowWidth, kWindowHeight));
    for (int id : {kOpenReportLink, kOpenFolderLink}) {
        auto* link = FindControlAs<SkinnedLabel>(m_check, id);
        EXPECT_EQ(link->TextColor(), QColor(0, 0, 255));
        EXPECT_TRUE(link->IsLink());
        EXPECT_EQ(link->parentWidget(), FindControl(m_check, kCompletionPanel));
    }
    for (int id : {kPanelIcon, kReportName, kReportPath, kPanelRule})
        EXPECT_EQ(FindControl(m_check, id)->parentWidget(), FindControl(m_check, kCompletionPanel))
            << id;
    // The template texts.
    const struct {
        int id;
        const char* text;
    } texts[] = {{kStatusCaption, "检测状态:"},        {kStatusLine, "Message Show"},
                 {kElapsedTime, "检查计时：00:00:00"}, {kResultLine, "恭喜你，检测完成！"},
                 {kReportName, "测试文档.doc"},        {kReportPath, "c:\\test.docx"},
                 {kOpenReportLink, "查看检测报告"},    {kOpenFolderLink, "打开目录"}};
    for (const auto& t : texts) EXPECT_EQ(Text(t.id), QString::fromUtf8(t.text)) << t.id;
    EXPECT_EQ(FindControlAs<QPushButton>(m_check, kReturnButton)->text(),
              QStringLiteral("返回主界面"));
    EXPECT_EQ(FindControlAs<QPushButton>(m_sel, kBrowseButton)->text(), QStringLiteral("......"));
    EXPECT_EQ(FindControlAs<QLabel>(m_sel, kSelectionCaption)->text(),
              QStringLiteral("请选择文章："));
    const QFont result = FindControl(m_check, kResultLine)->font();
    EXPECT_EQ(result.pixelSize(), 20);
    EXPECT_EQ(result.weight(), QFont::DemiBold);
}

// Without settings of its own the dialog asks the search service settings at each start: a
// loopback service is the user's own and gets no pauses, the public one keeps them.
TEST(CheckingWindowSettings, EachRunPacesItselfByTheServiceItAsks) {
    const char* saved = std::getenv("ORVANTA_SEARCH_HOST");
    const std::string before = saved ? saved : "";
    QDialog main;
    CheckingDialog check(nullptr, &main, std::make_unique<FakeReading>());
    ::setenv("ORVANTA_SEARCH_HOST", "http://127.0.0.1:9", 1);
    EngineSettings own = check.SettingsForNextRun();
    EXPECT_EQ(own.fetch.searchHost, "http://127.0.0.1:9");
    EXPECT_EQ(own.pauseMaxMs, 0);
    EXPECT_EQ(own.fetch.firstPauseMs, 0);
    ::setenv("ORVANTA_SEARCH_HOST", "http://www.baidu.com", 1);
    EngineSettings public_ = check.SettingsForNextRun();
    EXPECT_EQ(public_.pauseMinMs, EngineSettings{}.pauseMinMs);
    EXPECT_EQ(public_.pauseMaxMs, EngineSettings{}.pauseMaxMs);
    EngineSettings given;
    given.pauseMinMs = 7;
    check.SetEngineSettings(given);
    EXPECT_EQ(check.SettingsForNextRun().pauseMinMs, 7) << "settings given to the dialog win";
    if (saved)
        ::setenv("ORVANTA_SEARCH_HOST", before.c_str(), 1);
    else
        ::unsetenv("ORVANTA_SEARCH_HOST");
}

// What a finished check draws stays apart: the figure without quotations beside the large
// figure, not in it; the separator between the panel's borders, not over them; a long status
// text ends in "…" before the return button.
TEST_F(SelectionAndChecking, TheFinishedViewDrawsNothingOverAnything) {
    m_check->show();
    m_check->ShowCompletion(u"相似度为：100.00%", "/d/thesis_文章相似度检测报告.doc");
    m_check->ShowSecondFigure(u"去除引用后：99.99%");
    m_check->ShowReturnButton(true);
    QWidget* result = FindControl(m_check, kResultLine);
    auto* second = FindControlAs<SkinnedLabel>(m_check, kSecondFigure);
    ASSERT_TRUE(second->isVisible());
    const QFontMetrics large(result->font());
    const QRect figure(result->geometry().topLeft(),
                       QSize(large.horizontalAdvance(Text(kResultLine)), large.height()));
    EXPECT_FALSE(second->geometry().intersects(figure)) << "the two figures touch";
    EXPECT_FALSE(second->geometry().intersects(FindControl(m_check, kCompletionPanel)->geometry()));
    EXPECT_LE(QFontMetrics(second->font()).horizontalAdvance(second->text()),
              second->contentsRect().width())
        << "the whole second figure shows";
    EXPECT_LE(second->geometry().right(), kWindowWidth - 1);

    const QImage shot = m_check->grab().toImage();
    const QRect panel = FindControl(m_check, kCompletionPanel)->geometry();
    const int ruleY = panel.top() + 95;
    for (int x : {panel.left(), panel.right()})
        EXPECT_EQ(shot.pixelColor(x, ruleY), QColor(Qt::black)) << "the panel's border at " << x;
    EXPECT_NE(shot.pixelColor(panel.center().x(), ruleY),
              shot.pixelColor(panel.center().x(), ruleY + 1))
        << "the separator shows";

    const QString longText = QStringLiteral(
        "无法创建检测日志，在线比对已停止！（/run/user/1000/orvanta：属于另一个用户（uid 1001））");
    m_check->SetStatusText(longText.toStdU16String());
    auto* status = FindControlAs<SkinnedLabel>(m_check, kStatusLine);
    EXPECT_EQ(status->text(), longText) << "the line keeps the whole text";
    EXPECT_TRUE(status->DisplayText().endsWith(QStringLiteral("…")));
    EXPECT_LE(QFontMetrics(status->font()).horizontalAdvance(status->DisplayText()),
              status->width());
    EXPECT_LE(status->geometry().right(), FindControl(m_check, kReturnButton)->geometry().left());
}

TEST(CheckingWindowEnd, AHangingReaderDoesNotHoldTheProgramsEnd) {
    // The reader never gets to its last notice while the windows go away.
    auto reading = std::make_unique<FakeReading>();
    FakeReading* reader = reading.get();
    reader->script = {Notice(NoticeKind::Progress, u"正在读取word内容......"),
                      Notice(NoticeKind::Done, u"读取word内容完成!")};
    reader->holdBeforeLast = true;
    QDialog main;
    auto* sel = new SelectionDialog(&main, std::move(reading));
    FileDialogs::setNextFileName(QStringLiteral("/papers/a.docx"));
    sel->OnBrowse();
    sel->OnStart();
    CheckingDialog* check = sel->Checking();
    ASSERT_TRUE(WaitUntil([&] {
        return FindControlAs<QLabel>(check, kStatusLine)->text() ==
               QStringLiteral("正在读取word内容......");
    }));
    EXPECT_FALSE(CheckingDialog::WorkersOutlivedWindow());
    delete sel;
    EXPECT_TRUE(CheckingDialog::WorkersOutlivedWindow())
        << "the program is told to end without waiting";
    // The reader's late notice finds closed ports, not a dead window.
    reader->Release();
    ASSERT_TRUE(WaitUntil([&] { return reader->finished.load(); }));
}

}  // namespace
}  // namespace orvanta::ui
