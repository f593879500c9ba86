// The pictures and icons every window is drawn from.
#include <gtest/gtest.h>
#include <QPixmap>

#include "orvanta/gui/kit/skin.h"
#include "tests/support/gui_support.h"

namespace orvanta::ui {
namespace {

using namespace orvanta::testing;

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

}  // namespace
}  // namespace orvanta::ui
