// The help picture: over its opener, closed by a click or Escape.
#include <gtest/gtest.h>

#include "orvanta/gui/dialogs/help_picture_dialog.h"
#include "orvanta/gui/kit/skin.h"
#include "tests/support/gui_support.h"

namespace orvanta::ui {
namespace {

using namespace orvanta::testing;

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

}  // namespace
}  // namespace orvanta::ui
