// Message boxes as the user sees them: over the window they belong to, with their whole caption.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include "orvanta/gui/kit/seams.h"
#include "tests/support/gui_support.h"

namespace orvanta::ui {
namespace {

using namespace orvanta::testing;

// A question asked for a window that is not shown yet (the resume question comes before the
// checking window) opens over the window the user sees, not at the screen's corner.
TEST(MessageBox, OpensCentredOverTheVisibleWindowItBelongsTo) {
    QDialog main;
    main.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    main.setFixedSize(640, 480);
    main.move(300, 200);
    main.show();
    QDialog hiddenChild(&main, Qt::Dialog | Qt::FramelessWindowHint);
    hiddenChild.setFixedSize(640, 480);
    for (QWidget* owner : {static_cast<QWidget*>(&main), static_cast<QWidget*>(&hiddenChild)}) {
        SCOPED_TRACE(owner == &main ? "visible owner" : "hidden owner");
        EXPECT_EQ(MessageBoxes::Anchor(owner), &main);
        QRect shownAt;
        QString title;
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            shownAt = box->frameGeometry();
            title = box->windowTitle();
            box->done(QMessageBox::No);
        });
        MessageBoxes::clear();
        MessageBoxes::Show(owner, QMessageBox::Question, QStringLiteral("提示"),
                           QStringLiteral("上次检测未完成，是否继续？"),
                           QMessageBox::Yes | QMessageBox::No);
        ASSERT_FALSE(shownAt.isNull()) << "no box came up";
        EXPECT_LE((shownAt.center() - main.frameGeometry().center()).manhattanLength(), 4)
            << shownAt.x() << "," << shownAt.y();
        EXPECT_EQ(title, QStringLiteral("提示"));
    }
}

// "请选择文件！" alone makes a box of about a hundred pixels, whose title a window manager
// shortens to "…": every box leaves room for its caption and the title bar's buttons.
TEST(MessageBox, IsWideEnoughForItsCaption) {
    for (const char* caption : {"Orvanta", "提示"}) {
        QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(caption),
                        QStringLiteral("请选择文件！"), QMessageBox::Ok);
        MessageBoxes::Prepare(box);
        box.show();
        const int captionWidth = QFontMetrics(box.font()).horizontalAdvance(box.windowTitle());
        EXPECT_GE(box.width(), 240) << caption;
        EXPECT_GE(box.width(), captionWidth + 140) << caption;
        EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        box.hide();
    }
}

}  // namespace
}  // namespace orvanta::ui
