// The selection dialog: only a browsed document is checked, and its close ends the program.
#include "selection_and_checking.h"

namespace orvanta::ui {
namespace {

TEST_F(SelectionAndChecking, StartWithoutFileAsksForOne) {
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    Click(m_sel, kStartButton);
    ASSERT_EQ(MessageBoxes::shown().size(), 1u);
    EXPECT_EQ(MessageBoxes::shown()[0].text, QStringLiteral("请选择文件！"));
    EXPECT_EQ(MessageBoxes::shown()[0].caption, QStringLiteral("Orvanta"));
    EXPECT_FALSE(m_check->isVisible());
    EXPECT_EQ(m_reading->reads.load(), 0);
}

TEST_F(SelectionAndChecking, OnlyTheBrowsedPathIsChecked) {
    ScriptCompletedRun();
    Browse(QStringLiteral("/data/a.docx"));
    EXPECT_EQ(FileDialogs::lastFilter(), QStringLiteral("word文档 (*.doc *.docx)"));
    auto* box = FindControlAs<QLineEdit>(m_sel, kPathBox);
    EXPECT_EQ(box->text(), QStringLiteral("/data/a.docx"));
    // A cancelled browse keeps the earlier choice, and typing does not count.
    Browse(QString());
    box->setText(QStringLiteral("/data/other.docx"));
    Click(m_sel, kStartButton);
    EXPECT_TRUE(m_check->isVisible());
    EXPECT_EQ(m_check->geometry(), m_sel->geometry());
    EXPECT_EQ(m_check->Controller().DocumentPath(), "/data/a.docx");
    ASSERT_TRUE(WaitUntil([&] { return m_check->IsFinished(); }));
    // The main window clears the choice each time it shows the dialog.
    m_sel->ClearChoice();
    EXPECT_TRUE(m_sel->FilePath().isEmpty());
    EXPECT_TRUE(box->text().isEmpty());
}

TEST_F(SelectionAndChecking, SelectionCloseEndsTheMainLoop) {
    QSignalSpy finished(&m_main, &QDialog::finished);
    Click(m_sel, kCloseButton);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(m_sel->isVisible());
    EXPECT_TRUE(MessageBoxes::shown().empty()) << "no question here";
}

}  // namespace
}  // namespace orvanta::ui
