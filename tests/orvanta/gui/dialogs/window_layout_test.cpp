// Where every control of the three 640 x 480 windows sits, against the places the window
// descriptions give: one table, compared once.
#include <gtest/gtest.h>

#include "orvanta/gui/dialogs/checking_dialog.h"
#include "orvanta/gui/dialogs/main_window.h"
#include "orvanta/gui/dialogs/selection_dialog.h"
#include "orvanta/gui/dialogs/splash_window.h"
#include "orvanta/gui/kit/control_ids.h"
#include "orvanta/gui/kit/seams.h"
#include "orvanta/gui/kit/skin.h"
#include "tests/support/gui_support.h"

namespace orvanta::ui {
namespace {

using namespace orvanta::testing;

enum class Window { Main, Selection, Checking };

struct Place {
    Window window;
    int id;
    QRect where;  // in the window, or in the completion panel for the panel's controls
};

const Place kPlaces[] = {
    // The main window.
    {Window::Main, kViewerTile, {25, 111, 138, 139}},
    {Window::Main, kJobTile, {163, 111, 139, 139}},
    {Window::Main, kHelpCentreTile, {25, 250, 277, 118}},
    {Window::Main, kStartTile, {302, 111, 309, 257}},
    {Window::Main, kCloseButton, {623, 2, 15, 15}},
    {Window::Main, kMinimiseButton, {606, 2, 15, 15}},
    {Window::Main, kHelpButton, {589, 2, 15, 15}},
    // The article selection dialog.
    {Window::Selection, kSelectionCaption, {30, 125, 80, 25}},
    {Window::Selection, kPathBox, {105, 120, 450, 25}},
    {Window::Selection, kBrowseButton, {561, 120, 50, 25}},
    {Window::Selection, kStartButton, {165, 238, 314, 139}},
    {Window::Selection, kCloseButton, {623, 2, 15, 15}},
    {Window::Selection, kMinimiseButton, {606, 2, 15, 15}},
    {Window::Selection, kHelpButton, {589, 2, 15, 15}},
    // The checking dialog.
    {Window::Checking, kStatusCaption, {25, 75, 60, 25}},
    {Window::Checking, kStatusLine, {85, 75, 450, 25}},
    {Window::Checking, kReturnButton, {535, 70, 80, 25}},
    {Window::Checking, kElapsedTime, {25, 105, 200, 25}},
    {Window::Checking, kLogBox, {25, 135, 590, 310}},
    {Window::Checking, kCloseButton, {623, 2, 15, 15}},
    {Window::Checking, kMinimiseButton, {606, 2, 15, 15}},
    {Window::Checking, kHelpButton, {589, 2, 15, 15}},
    {Window::Checking, kCompletionPanel, {70, 190, 500, 140}},
    {Window::Checking, kResultLine, {220, 150, 200, 30}},
    // Inside the completion panel.
    {Window::Checking, kPanelIcon, {25, 25, 50, 50}},
    {Window::Checking, kReportName, {80, 30, 400, 25}},
    {Window::Checking, kReportPath, {80, 55, 400, 25}},
    {Window::Checking, kPanelRule, {0, 95, 500, 1}},
    {Window::Checking, kOpenReportLink, {330, 107, 80, 25}},
    {Window::Checking, kOpenFolderLink, {420, 107, 70, 25}},
};

TEST(WindowLayout, EveryControlSitsWhereItsWindowIsDescribed) {
    SplashWindow::EnableSplashScreen(false);
    MainWindow::SetCompanionNames(UniqueName("Renewel"), UniqueName("Vistrel"));
    Desktop::startRecording();
    MainWindow main(std::make_unique<FakeReading>());
    SelectionDialog* selection = main.Selection();
    CheckingDialog* checking = selection->Checking();
    for (const QWidget* window : {static_cast<QWidget*>(&main), static_cast<QWidget*>(selection),
                                  static_cast<QWidget*>(checking)})
        EXPECT_EQ(window->size(), QSize(kWindowWidth, kWindowHeight))
            << window->objectName().toStdString();
    for (const Place& p : kPlaces) {
        const QWidget* window = p.window == Window::Main        ? static_cast<QWidget*>(&main)
                                : p.window == Window::Selection ? static_cast<QWidget*>(selection)
                                                                : static_cast<QWidget*>(checking);
        const QWidget* control = FindControl(window, p.id);
        ASSERT_NE(control, nullptr) << p.id;
        EXPECT_EQ(control->geometry(), p.where)
            << window->objectName().toStdString() << " control " << p.id;
    }
    Desktop::stopRecording();
}

}  // namespace
}  // namespace orvanta::ui
