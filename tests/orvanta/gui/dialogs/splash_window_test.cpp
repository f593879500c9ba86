// The splash: shown once over its owner, closed by the first key or click, which it swallows.
#include <gtest/gtest.h>
#include <QLineEdit>

#include "orvanta/gui/dialogs/splash_window.h"
#include "orvanta/gui/kit/skin.h"
#include "orvanta/gui/kit/skinned_button.h"
#include "tests/support/gui_support.h"

namespace orvanta::ui {
namespace {

using namespace orvanta::testing;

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

}  // namespace
}  // namespace orvanta::ui
