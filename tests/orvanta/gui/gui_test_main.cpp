// One QApplication for every GUI test of a binary, on the offscreen platform unless told.
#include <gtest/gtest.h>
#include <QApplication>

#include "orvanta/gui/kit/skin.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setFont(orvanta::ui::DialogFont());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
