// The skinned push button: its text box and picture, the mouse, the keyboard and its focus
// frame, at every scale.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QtMath>

#include "orvanta/gui/kit/skinned_button.h"
#include "tests/support/gui_support.h"

namespace orvanta::ui {
namespace {

using namespace orvanta::testing;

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

}  // namespace
}  // namespace orvanta::ui
