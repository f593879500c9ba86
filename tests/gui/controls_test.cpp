// The skinned controls, the splash, the help picture and the blocking hand-off to the GUI
// thread.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QtMath>
#include <thread>

#include "gui_test_support.h"
#include "orvanta/gui/dialogs/help_picture_dialog.h"
#include "orvanta/gui/dialogs/splash_window.h"
#include "orvanta/gui/kit/gui_call.h"
#include "orvanta/gui/kit/skin.h"
#include "orvanta/gui/kit/skinned_button.h"
#include "orvanta/gui/kit/skinned_label.h"

namespace orvanta::ui {
namespace {

using orvanta::testing::WaitUntil;

// A window that paints one flat colour, standing in for a window's background picture.
class Backdrop : public QWidget {
public:
    explicit Backdrop(QColor colour, QWidget* parent = nullptr)
        : QWidget(parent), m_colour(colour) {
        resize(200, 100);
    }
    int presses = 0;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }
    void mousePressEvent(QMouseEvent*) override { ++presses; }

private:
    QColor m_colour;
};

// Shown and made the active window, so that it can hold the keyboard focus.
void ShowActive(QWidget* w) {
    w->show();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    (void)QTest::qWaitForWindowActive(w);
}

QImage Snapshot(QWidget* w) {
    return w->grab().toImage();
}

struct TextBoxCase {
    const char* name;
    bool pressed;
    QColor fill;
};

class SkinnedButtonTextBox : public ::testing::TestWithParam<TextBoxCase> {};

TEST_P(SkinnedButtonTextBox, DrawsBorderedBoxWithStateFill) {
    const TextBoxCase& c = GetParam();
    Backdrop back(Qt::red);
    SkinnedButton button(QStringLiteral("X"), &back);
    button.SetImages(nullptr, nullptr);
    button.setGeometry(10, 10, 15, 15);
    back.show();
    if (c.pressed) QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(7, 7));
    EXPECT_EQ(button.IsPressed(), c.pressed);
    const QImage img = Snapshot(&back);
    EXPECT_EQ(img.pixelColor(10, 17), QColor(Qt::black)) << "left border";
    EXPECT_EQ(img.pixelColor(24, 17), QColor(Qt::black)) << "right border";
    EXPECT_EQ(img.pixelColor(17, 10), QColor(Qt::black)) << "top border";
    EXPECT_EQ(img.pixelColor(17, 24), QColor(Qt::black)) << "bottom border";
    EXPECT_EQ(img.pixelColor(12, 12), c.fill) << "fill";
    EXPECT_EQ(img.pixelColor(9, 9), QColor(Qt::red)) << "outside the button";
    // Some dark pixels inside: the centred X.
    int ink = 0;
    for (int y = 13; y < 22; ++y)
        for (int x = 13; x < 22; ++x) ink += img.pixelColor(x, y).lightness() < 100;
    EXPECT_GT(ink, 0);
    if (c.pressed) QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(7, 7));
    EXPECT_FALSE(button.IsPressed());
}

INSTANTIATE_TEST_SUITE_P(States, SkinnedButtonTextBox,
                         ::testing::Values(TextBoxCase{"normal", false, QColor(246, 236, 210)},
                                           TextBoxCase{"pressed", true, QColor(200, 200, 200)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SkinnedButton, SmallerPictureSitsTopLeftOverTheWindow) {
    Backdrop back(Qt::blue);
    QPixmap picture(20, 20);
    picture.fill(Qt::green);
    SkinnedButton button(QString(), &back);
    button.SetImages(&picture, &picture);
    button.setGeometry(50, 20, 40, 40);
    back.show();
    const QImage img = Snapshot(&back);
    EXPECT_EQ(img.pixelColor(55, 25), QColor(Qt::green));
    EXPECT_EQ(img.pixelColor(80, 50), QColor(Qt::blue)) << "the rest shows the window beneath";
}

TEST(SkinnedButton, ClickIsReportedAndShowsTheHand) {
    Backdrop back(Qt::white);
    SkinnedButton button(QStringLiteral("?"), &back);
    button.setGeometry(0, 0, 15, 15);
    back.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
}

struct PressKeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

const PressKeyCase kPressKeys[] = {{"space", Qt::Key_Space, Qt::NoModifier},
                                   {"return", Qt::Key_Return, Qt::NoModifier},
                                   {"keypad_enter", Qt::Key_Enter, Qt::KeypadModifier}};

class SkinnedButtonKeys : public ::testing::TestWithParam<PressKeyCase> {};

TEST_P(SkinnedButtonKeys, TabReachesItAndTheKeyPressesIt) {
    QWidget window;
    window.resize(200, 100);
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(0, 0, 100, 25);
    auto* button = new SkinnedButton(QStringLiteral("......"), &window);
    button->setGeometry(110, 0, 50, 25);
    ShowActive(&window);
    edit->setFocus();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    QTest::keyClick(edit, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus()) << "Tab leaves the edit box for the button";
    QTest::keyClick(button, GetParam().key, GetParam().modifiers);
    EXPECT_EQ(clicks, 1);
    // A mouse click presses it without taking the focus from where the user types.
    edit->setFocus();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(edit->hasFocus());
}

INSTANTIATE_TEST_SUITE_P(Keys, SkinnedButtonKeys, ::testing::ValuesIn(kPressKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// Pixels that differ from the unfocused drawing, inside and outside a margin of the border.
TEST(SkinnedButton, TheFocusedButtonShowsAFrameInsideItsBorder) {
    Backdrop back(Qt::red);
    QPixmap picture(60, 40);
    picture.fill(QColor(29, 53, 87));
    auto* text = new SkinnedButton(QStringLiteral("返回主界面"), &back);
    text->setGeometry(10, 10, 80, 25);
    auto* tile = new SkinnedButton(QString(), &back);
    tile->SetImages(&picture, &picture);
    tile->setGeometry(100, 10, 60, 40);
    ShowActive(&back);
    for (SkinnedButton* button : {text, tile}) {
        SCOPED_TRACE(button == text ? "text box" : "picture");
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        const QImage plain = button->grab().toImage();
        button->setFocus();
        ASSERT_TRUE(button->hasFocus());
        const QImage focused = button->grab().toImage();
        int changed = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x) {
                if (plain.pixelColor(x, y) == focused.pixelColor(x, y)) continue;
                ++changed;
                EXPECT_TRUE(x >= 1 && y >= 1 && x < plain.width() - 1 && y < plain.height() - 1)
                    << "the border stays as it is: " << x << "," << y;
            }
        EXPECT_GT(changed, plain.width() / 2) << "a frame all round";
        button->clearFocus();
        EXPECT_EQ(button->grab().toImage(), plain);
    }
}

// At a fractional scale the 1-pixel border must not fall between device pixels, and a glyph
// that sits low in its line must stay inside the small box.
TEST(SkinnedButton, SmallTextBoxesKeepBorderAndGlyphAtEveryScale) {
    for (const char* glyph : {"X", "＿", "?"}) {
        for (qreal scale : {1.0, 1.25, 1.5, 2.0}) {
            SCOPED_TRACE(std::string(glyph) + " at " + std::to_string(scale));
            SkinnedButton button(QString::fromUtf8(glyph));
            button.setGeometry(0, 0, 15, 15);
            const int side = qCeil(15 * scale);
            QPixmap canvas(side, side);
            canvas.setDevicePixelRatio(scale);
            canvas.fill(Qt::red);
            button.render(&canvas);
            const QImage img = canvas.toImage();
            // The box's last device pixel row and column: where 15 logical pixels end.
            const int last = side - 1;
            auto dark = [&](int x, int y) { return img.pixelColor(x, y).lightness() < 90; };
            auto edge = [&](int x, int y, int dx, int dy) {
                return dark(x, y) || dark(x + dx, y + dy);
            };
            for (int i = 3; i < last - 2; ++i) {
                EXPECT_TRUE(edge(0, i, 1, 0)) << "left border at " << i;
                EXPECT_TRUE(edge(last, i, -1, 0)) << "right border at " << i;
                EXPECT_TRUE(edge(i, 0, 0, 1)) << "top border at " << i;
                EXPECT_TRUE(edge(i, last, 0, -1)) << "bottom border at " << i;
            }
            const int inset = qCeil(2 * scale);
            int ink = 0;
            for (int y = inset; y <= last - inset; ++y)
                for (int x = inset; x <= last - inset; ++x)
                    ink += img.pixelColor(x, y).lightness() < 170;
            EXPECT_GT(ink, 0) << "the glyph shows inside the box";
        }
    }
}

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

// The application's pre-translate step as OrvantaApplication installs it.
class SplashFilter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        return SplashWindow::TakeEvent(watched, event);
    }
};

struct SplashCase {
    const char* name;
    bool enabled;
    int pictureId;
    bool shown;
};

class Splash : public ::testing::TestWithParam<SplashCase> {};

TEST_P(Splash, SwallowsOnlyTheFirstPressWhileItShows) {
    const SplashCase& c = GetParam();
    SplashFilter filter;
    qApp->installEventFilter(&filter);
    SplashWindow::EnableSplashScreen(c.enabled);
    QWidget owner;
    owner.resize(kWindowWidth, kWindowHeight);
    SkinnedButton button(QStringLiteral("X"), &owner);
    button.setGeometry(10, 10, 15, 15);
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    SplashWindow::ShowSplashScreen(&owner, c.pictureId);
    owner.show();
    EXPECT_EQ(SplashWindow::Current() != nullptr, c.shown);
    if (c.shown) {
        EXPECT_EQ(SplashWindow::Current()->size(), QSize(kWindowWidth, kWindowHeight));
    }
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, c.shown ? 0 : 1);
    EXPECT_EQ(SplashWindow::Current(), nullptr);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, c.shown ? 1 : 2);
    // Never twice in one run of the program.
    SplashWindow::ShowSplashScreen(&owner, c.pictureId);
    EXPECT_EQ(SplashWindow::Current(), nullptr);
    qApp->removeEventFilter(&filter);
}

INSTANTIATE_TEST_SUITE_P(Starts, Splash,
                         ::testing::Values(SplashCase{"enabled", true, kBmpSplash, true},
                                           SplashCase{"disabled", false, kBmpSplash, false},
                                           SplashCase{"missing_picture", true, 999, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Splash, KeyPressClosesItUnseenByTheWindow) {
    SplashFilter filter;
    qApp->installEventFilter(&filter);
    SplashWindow::EnableSplashScreen(true);
    QLineEdit* edit = nullptr;
    QWidget owner;
    edit = new QLineEdit(&owner);
    owner.show();
    SplashWindow::ShowSplashScreen(&owner);
    ASSERT_NE(SplashWindow::Current(), nullptr);
    QTest::keyClick(edit, Qt::Key_A);
    EXPECT_EQ(SplashWindow::Current(), nullptr);
    EXPECT_TRUE(edit->text().isEmpty());
    QTest::keyClick(edit, Qt::Key_B);
    EXPECT_EQ(edit->text(), QStringLiteral("b"));
    qApp->removeEventFilter(&filter);
}

TEST(HelpPicture, CoversItsOpenerAndAClickClosesIt) {
    QWidget opener;
    opener.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    opener.setFixedSize(kWindowWidth, kWindowHeight);
    opener.move(120, 40);
    opener.show();
    HelpPictureDialog dialog(&opener);
    EXPECT_TRUE(dialog.HasPicture());
    dialog.show();
    EXPECT_EQ(dialog.geometry(), opener.geometry());
    EXPECT_EQ(dialog.grab().toImage().pixelColor(320, 240),
              LoadPicture(kBmpHelpPicture).toImage().pixelColor(320, 240));
    QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(400, 300));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(HelpPicture, EscapeClosesIt) {
    QWidget opener;
    opener.show();
    HelpPictureDialog dialog(&opener);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(Pictures, AllHaveTheirSizes) {
    const struct {
        int id;
        QSize size;
    } pictures[] = {{140, {640, 480}}, {141, {309, 257}}, {142, {139, 139}}, {143, {138, 139}},
                    {144, {277, 118}}, {147, {314, 139}}, {149, {640, 480}}, {153, {640, 480}}};
    for (const auto& p : pictures) {
        const QPixmap pixmap = LoadPicture(p.id);
        EXPECT_EQ(pixmap.size(), p.size) << p.id;
        EXPECT_FALSE(pixmap.hasAlphaChannel()) << p.id;
    }
    EXPECT_TRUE(LoadPicture(999).isNull());
    EXPECT_FALSE(AppIcon().pixmap(64, 64).isNull());
}

TEST(BlockingGuiCall, RunsOnTheGuiThreadWhileTheSenderWaits) {
    BlockingGuiCall gui;
    std::thread::id ranOn;
    EXPECT_TRUE(gui.Run([&] { ranOn = std::this_thread::get_id(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id()) << "a direct call on the GUI thread";

    std::atomic<bool> returned{false};
    int value = 0;
    std::thread worker([&] {
        int local = 41;
        gui.Run([&] {
            ranOn = std::this_thread::get_id();
            value = ++local;  // the sender's local storage is valid while it waits
        });
        returned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(value, 42);
}

TEST(BlockingGuiCall, ClosingReleasesAWaitingSenderWithoutRunningItsCall) {
    BlockingGuiCall gui;
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        posted = true;
        result = gui.Run([&] { ran = true; }) ? 1 : 0;
    });
    // Close before the GUI thread has handled anything: the call must not run later either.
    while (!posted.load()) std::this_thread::yield();
    gui.Close();
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(gui.Run([] {})) << "later calls give up at once";
}

}  // namespace
}  // namespace orvanta::ui
