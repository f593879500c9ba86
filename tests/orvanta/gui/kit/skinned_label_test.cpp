// The skinned label: its own colour on the window picture, the path ellipsis, and links
// followed by mouse, keyboard and screen reader.
#include <gtest/gtest.h>
#include <QAccessible>

#include "orvanta/gui/kit/skinned_label.h"
#include "tests/support/gui_support.h"

namespace orvanta::ui {
namespace {

using namespace orvanta::testing;

TEST(SkinnedLabel, ShorterTextLeavesNoTraceOfTheLonger) {
    Backdrop back(Qt::white);
    SkinnedLabel label(QStringLiteral("WWWWWWWWWWWWWWWW"), &back);
    label.setGeometry(0, 0, 200, 25);
    back.show();
    QImage before = Snapshot(&back);
    int inkBefore = 0;
    for (int x = 40; x < 200; ++x)
        for (int y = 0; y < 25; ++y) inkBefore += before.pixelColor(x, y).lightness() < 128;
    ASSERT_GT(inkBefore, 0);
    label.setText(QStringLiteral("i"));
    label.setText(QStringLiteral("ii"));
    const QImage after = Snapshot(&back);
    for (int x = 40; x < 200; ++x)
        for (int y = 0; y < 25; ++y)
            ASSERT_EQ(after.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
}

TEST(SkinnedLabel, DrawsInItsOwnColourOnTheWindowPicture) {
    Backdrop back(Qt::yellow);
    SkinnedLabel label(QStringLiteral("■■■■"), &back);
    label.SetTextColor(QColor(0, 0, 255));
    label.setGeometry(0, 0, 120, 25);
    back.show();
    const QImage img = Snapshot(&back);
    int blue = 0;
    for (int x = 0; x < 120; ++x)
        for (int y = 0; y < 25; ++y) {
            const QColor c = img.pixelColor(x, y);
            blue += (c == QColor(0, 0, 255));
            ASSERT_TRUE(c == QColor(Qt::yellow) || c.blue() > c.red())
                << "no background of its own";
        }
    EXPECT_GT(blue, 0);
}

struct PathCase {
    const char* name;
    const char* path;
    const char* shownEnd;  // what the drawn text must end with
    bool shortened;
    const char* shownStart = "";  // and begin with
};

class SkinnedLabelPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(SkinnedLabelPath, FoldersGiveWayBeforeTheFileName) {
    const PathCase& c = GetParam();
    SkinnedLabel label(QString::fromUtf8(c.path));
    label.SetPathEllipsis(true);
    label.setGeometry(0, 0, 240, 25);
    const QString shown = label.DisplayText();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8(c.shownEnd))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.shownStart))) << shown.toStdString();
    EXPECT_EQ(shown.contains(QStringLiteral("…")), c.shortened) << shown.toStdString();
    EXPECT_LE(QFontMetrics(label.font()).horizontalAdvance(shown), 240);
    EXPECT_EQ(label.text(), QString::fromUtf8(c.path)) << "the label keeps the whole path";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SkinnedLabelPath,
    ::testing::Values(
        PathCase{"fits", "/home/a/thesis.doc", "/home/a/thesis.doc", false},
        PathCase{"long_folders",
                 "/home/student/documents/2024/papers/drafts/final/revised/thesis.doc",
                 "…/thesis.doc", true, "/home/student/"},
        PathCase{"name_behind_folders",
                 "/home/student/documents/2024/论文终稿_文章相似度检测报告.doc",
                 "…/论文终稿_文章相似度检测报告.doc", true, "/h"},
        PathCase{
            "name_longer_than_the_label",
            "/home/s/"
            "基于深度学习的图像识别方法研究_张三_2024届本科毕业论文终稿_文章相似度检测报告.doc",
            "报告.doc", true, "/home"},
        PathCase{
            "long_name_behind_long_folders",
            "/home/student/documents/2024/papers/"
            "基于深度学习的图像识别方法研究_张三_2024届本科毕业论文终稿_文章相似度检测报告.doc",
            "检测报告.doc", true, "/home"},
        PathCase{
            "bare_name",
            "基于深度学习的图像识别方法研究_张三_2024届本科毕业论文终稿_文章相似度检测报告.doc",
            "报告.doc", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Receives link clicks as the grandparent of the labels.
class LinkWindow : public QWidget, public LinkClickReceiver {
public:
    QStringList clicked;
    void OnLinkClicked(const QString& text) override { clicked << text; }
};

struct LinkCase {
    const char* name;
    bool notify;
    bool reported;
};

class SkinnedLabelClicks : public ::testing::TestWithParam<LinkCase> {};
class SkinnedLabelLinkKeys : public ::testing::TestWithParam<PressKeyCase> {};

TEST_P(SkinnedLabelClicks, OnlyNotifyingLabelsReportToTheGrandparent) {
    const LinkCase& c = GetParam();
    LinkWindow window;
    window.resize(300, 200);
    Backdrop panel(Qt::white, &window);
    panel.setGeometry(10, 10, 200, 100);
    SkinnedLabel link(QStringLiteral("查看检测报告"), &panel);
    link.SetNotify(c.notify);
    link.SetLink(c.notify);
    link.setGeometry(5, 5, 80, 25);
    window.show();
    QWidget* hit = panel.childAt(QPoint(10, 10));
    QWidget* target = hit ? hit : &panel;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&panel, QPoint(10, 10)));
    if (c.reported) {
        EXPECT_EQ(window.clicked, QStringList{QStringLiteral("查看检测报告")});
        EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    } else {
        EXPECT_TRUE(window.clicked.isEmpty());
        EXPECT_EQ(panel.presses, 1) << "the click passes to the window beneath";
    }
}

INSTANTIATE_TEST_SUITE_P(Styles, SkinnedLabelClicks,
                         ::testing::Values(LinkCase{"notify", true, true},
                                           LinkCase{"plain", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(SkinnedLabelLinkKeys, TabReachesALinkAndTheKeyFollowsIt) {
    LinkWindow window;
    window.resize(300, 200);
    Backdrop panel(Qt::white, &window);
    panel.setGeometry(10, 10, 200, 100);
    SkinnedLabel caption(QStringLiteral("检测状态:"), &panel);
    caption.setGeometry(5, 40, 80, 25);
    SkinnedLabel link(QStringLiteral("打开目录"), &panel);
    link.SetNotify(true);
    link.SetLink(true);
    link.setGeometry(5, 5, 80, 25);
    ShowActive(&window);
    EXPECT_EQ(caption.focusPolicy(), Qt::NoFocus) << "a plain label is passed over";
    panel.setFocusPolicy(Qt::NoFocus);
    window.setFocus();
    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_TRUE(link.hasFocus());
    QTest::keyClick(&link, GetParam().key, GetParam().modifiers);
    EXPECT_EQ(window.clicked, QStringList{QStringLiteral("打开目录")});
}

INSTANTIATE_TEST_SUITE_P(Keys, SkinnedLabelLinkKeys, ::testing::ValuesIn(kPressKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SkinnedLabel, AScreenReaderSeesALinkNamedByItsTextAndCanFollowIt) {
    LinkWindow window;
    window.resize(300, 200);
    QWidget panel(&window);
    SkinnedLabel link(QStringLiteral("查看检测报告"), &panel);
    link.SetNotify(true);
    SkinnedLabel plain(QStringLiteral("检测状态:"), &panel);
    window.show();
    QAccessibleInterface* linkView = QAccessible::queryAccessibleInterface(&link);
    ASSERT_NE(linkView, nullptr);
    EXPECT_EQ(linkView->role(), QAccessible::Link);
    EXPECT_EQ(linkView->text(QAccessible::Name), QStringLiteral("查看检测报告"));
    ASSERT_NE(linkView->actionInterface(), nullptr);
    linkView->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(window.clicked, QStringList{QStringLiteral("查看检测报告")});
    QAccessibleInterface* plainView = QAccessible::queryAccessibleInterface(&plain);
    ASSERT_NE(plainView, nullptr);
    EXPECT_NE(plainView->role(), QAccessible::Link);
    EXPECT_EQ(plainView->text(QAccessible::Name), QStringLiteral("检测状态:"));
}

}  // namespace
}  // namespace orvanta::ui
