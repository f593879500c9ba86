// A check of the sample thesis through Orvanta's windows on Windows (under Wine, on the real
// Windows platform plugin): the main window's start tile, the selection dialog, the checking
// dialog against orvanta-searchd over the sample corpus on loopback (check_through_windows.sh
// starts it and names it in ORVANTA_SEARCH_HOST, asking for the code 4321 every few queries)
// with its code pages answered in the code dialog, and the report the program writes next to
// the document with the template beside the program, read back: copied paragraphs red, the
// rest not.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <set>

#include "common/text.h"
#include "orvanta/gui/dialogs/checking_dialog.h"
#include "orvanta/gui/dialogs/main_window.h"
#include "orvanta/gui/dialogs/selection_dialog.h"
#include "orvanta/gui/dialogs/splash_window.h"
#include "orvanta/gui/dialogs/verification_code_dialog.h"
#include "orvanta/gui/kit/control_ids.h"
#include "orvanta/gui/kit/seams.h"
#include "orvanta/gui/kit/skin.h"
#include "tests/support/gui_support.h"
#include "tests/support/scratch_dir.h"
#include "word/package.h"

namespace orvanta::ui {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::WaitUntil;

// Each paragraph of the report's body: its text, and whether every run of it is red.
std::map<std::string, bool> ReportParagraphs(const QString& path, std::string* error) {
    word::Package package;
    if (package.Load(path.toStdString()) != word::ReadStatus::Ok) {
        *error = "not a Word package: " + package.error();
        return {};
    }
    const std::string* xml = package.Part("word/document.xml");
    pugi::xml_document doc;
    if (!xml || !doc.load_buffer(xml->data(), xml->size())) {
        *error = "no readable word/document.xml";
        return {};
    }
    std::map<std::string, bool> paragraphs;
    for (const pugi::xpath_node& p : doc.select_nodes("//w:p")) {
        std::string text;
        bool red = true, anyRun = false;
        for (const pugi::xpath_node& r : p.node().select_nodes(".//w:r[w:t]")) {
            anyRun = true;
            for (pugi::xml_node t : r.node().children("w:t")) text += t.text().get();
            red = red && std::string(
                             r.node().child("w:rPr").child("w:color").attribute("w:val").value()) ==
                             "FF0000";
        }
        if (anyRun && !text.empty()) paragraphs[text] = paragraphs[text] || red;
    }
    return paragraphs;
}

// Eight characters in common with the corpus count as shared.
bool SharesAStretch(const WString& paragraph, const std::string& corpus) {
    for (std::size_t i = 0; i + 8 <= paragraph.size(); ++i)
        if (corpus.find(WideToUtf8(paragraph.substr(i, 8))) != std::string::npos) return true;
    return false;
}

void Click(QWidget* window, int id) {
    QWidget* w = FindControl(window, id);
    ASSERT_NE(w, nullptr) << id;
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
}

TEST(CheckThroughTheWindows, TheSampleThesisGetsItsReportWithTheCopiedParagraphsRed) {
    // The program reads its search service for every check: this one is on loopback, so it
    // counts as the user's own and gets no pauses.
    const QString samples = qEnvironmentVariable("ORVANTA_SAMPLES");
    if (samples.isEmpty() || qEnvironmentVariable("ORVANTA_SEARCH_HOST").isEmpty())
        GTEST_SKIP() << "started without check_through_windows.sh: no service to check against";

    // A folder with Chinese characters and a space, as students' folders are. (Named by the
    // process id: QTemporaryDir's random names fault in this Qt's random generator under Wine.)
    QDir dir(QDir::tempPath() + QStringLiteral("/论文 检测-") +
             QString::number(QCoreApplication::applicationPid()));
    ASSERT_TRUE(dir.removeRecursively() && dir.mkpath(QStringLiteral(".")));
    struct Remove {
        QDir& dir;
        ~Remove() { dir.removeRecursively(); }
    } remove{dir};
    const QString document = dir.filePath(QStringLiteral("thesis.docx"));
    ASSERT_TRUE(QFile::copy(samples + QStringLiteral("/thesis.docx"), document));
    const QString report = dir.filePath(QStringLiteral("thesis_文章相似度检测报告.doc"));

    // scripts/screenshots-windows.sh names a folder: the windows are pictured on the way.
    const QString shots = qEnvironmentVariable("ORVANTA_SCREENSHOTS");
    auto shot = [&](QWidget* w, const char* name) {
        if (shots.isEmpty()) return;
        QTest::qWait(100);
        EXPECT_TRUE(w->grab().save(shots + QLatin1Char('/') + QLatin1String(name) + ".png"));
    };
    SplashWindow::EnableSplashScreen(false);
    MainWindow::SetCompanionNames(testing::UniqueName("Renewel"), testing::UniqueName("Vistrel"));
    Desktop::startRecording();
    MainWindow main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    shot(&main, "w01_main_window");
    CheckingDialog* check = main.Selection()->Checking();

    // Every code dialog is answered with the service's code, as a user types it.
    int codeDialogs = 0, codeImages = 0;
    QTimer answerer;
    answerer.setInterval(50);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        VerificationCodeDialog* dialog = check->Prompt().Current();
        if (!dialog || !dialog->isVisible() || !FindControl(dialog, kReloadButton)->isEnabled())
            return;
        if (dialog->HasImage()) ++codeImages;
        if (++codeDialogs == 1) {
            shot(check, "w03_checking");
            shot(dialog, "w04_verification_code");
        }
        FindControlAs<QLineEdit>(dialog, kCodeEdit)->setText(QStringLiteral("4321"));
        QTest::mouseClick(FindControl(dialog, kOkButton), Qt::LeftButton);
    });
    answerer.start();

    Click(&main, kStartTile);
    SelectionDialog* selection = main.Selection();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(selection));
    FileDialogs::setNextFileName(document);
    Click(selection, kBrowseButton);
    // Shown as Windows writes it, whatever separators the file dialog answered with.
    EXPECT_EQ(FindControlAs<QLineEdit>(selection, kPathBox)->text(),
              QDir::toNativeSeparators(document));
    shot(selection, "w02_selection");
    Click(selection, kStartButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(check));
    ASSERT_TRUE(WaitUntil([&] { return check->IsFinished(); }, 300000))
        << FindControlAs<QLabel>(check, kStatusLine)->text().toStdString();
    answerer.stop();
    shot(check, "w05_completion");

    EXPECT_GT(codeDialogs, 0) << "the service's code pages came up in the code dialog";
    EXPECT_EQ(codeImages, codeDialogs) << "each code dialog showed the service's picture";
    EXPECT_TRUE(FindControl(check, kCompletionPanel)->isVisible());
    EXPECT_TRUE(
        FindControlAs<QLabel>(check, kResultLine)->text().startsWith(QStringLiteral("相似度为：")));
    EXPECT_EQ(FindControlAs<QLabel>(check, kReportName)->text(),
              QStringLiteral("thesis_文章相似度检测报告.doc"));
    EXPECT_EQ(FindControlAs<QLabel>(check, kReportPath)->text(), QDir::toNativeSeparators(report));
    ASSERT_TRUE(QFile::exists(report));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("thesis_抄袭比对.doc"))))
        << "the marked copy goes once it is in the report";

    std::string error;
    const std::map<std::string, bool> paragraphs = ReportParagraphs(report, &error);
    ASSERT_TRUE(error.empty()) << error;
    std::string corpus;
    for (const auto& e : fs::recursive_directory_iterator(
             fs::path((samples + QStringLiteral("/corpus")).toStdU16String())))
        if (e.is_regular_file()) corpus += testing::ReadAll(e.path());
    int copied = 0, original = 0;
    for (const CheckUnit& unit : check->Controller().Units()) {
        const std::string text = WideToUtf8(unit.paragraphText);
        const auto found = paragraphs.find(text);
        if (corpus.find(text) != std::string::npos) {
            ++copied;
            ASSERT_NE(found, paragraphs.end())
                << "copied paragraph missing from the report: " << text;
            EXPECT_TRUE(found->second) << "copied but not red: " << text;
        } else if (!SharesAStretch(unit.paragraphText, corpus) && unit.paragraphText.size() > 20) {
            ++original;
            ASSERT_NE(found, paragraphs.end()) << "paragraph missing from the report: " << text;
            EXPECT_FALSE(found->second) << "original but red: " << text;
        }
    }
    EXPECT_GE(copied, 3);
    EXPECT_GE(original, 3);

    // The links open the report and its folder with the desktop's default handler.
    Click(FindControl(check, kCompletionPanel), kOpenReportLink);
    ASSERT_EQ(Desktop::openedUrls().size(), 1);
    EXPECT_EQ(Desktop::openedUrls()[0], QUrl::fromLocalFile(report));
    Click(check, kReturnButton);
    EXPECT_FALSE(check->isVisible());
    Desktop::stopRecording();
}

}  // namespace
}  // namespace orvanta::ui

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
