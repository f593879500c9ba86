// The selection dialog with its checking dialog over a main window stand-in, a scripted
// reading phase and an engine that has nothing to query, so every view of a run can be driven
// offscreen.
#pragma once

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>

#include "orvanta/gui/dialogs/checking_dialog.h"
#include "orvanta/gui/dialogs/selection_dialog.h"
#include "orvanta/gui/kit/control_ids.h"
#include "orvanta/gui/kit/seams.h"
#include "orvanta/gui/kit/skin.h"
#include "orvanta/gui/kit/skinned_button.h"
#include "orvanta/gui/kit/skinned_label.h"
#include "tests/support/gui_support.h"

namespace orvanta::ui {

using orvanta::testing::FakeReading;
using orvanta::testing::Notice;
using orvanta::testing::WaitUntil;

inline const char16_t kReadFailure[] =
    u"读取word文档内容失败！请检查是否安装了office和word文档是否完整！";

class SelectionAndChecking : public ::testing::Test {
protected:
    void SetUp() override {
        MessageBoxes::clear();
        Desktop::startRecording();
        auto reading = std::make_unique<FakeReading>();
        m_reading = reading.get();
        m_main.setFixedSize(kWindowWidth, kWindowHeight);
        m_main.move(100, 60);
        m_main.show();
        m_sel = new SelectionDialog(&m_main, std::move(reading));
        m_check = m_sel->Checking();
        EngineSettings settings = BuiltInEngineSettings();
        settings.pauseMinMs = 0;
        settings.pauseMaxMs = 0;
        settings.tempDir = m_temp.path().toStdString() + "/";
        m_check->SetEngineSettings(settings);
        m_check->Controller().SetReportStep([this](RunState&, ResultModel&) {
            ++m_reports;
            return ReportOutcome{true, {}, {}};
        });
        CentreOver(m_sel, &m_main);
        m_sel->show();
    }
    void TearDown() override {
        m_reading->Release();
        delete m_sel;
        Desktop::stopRecording();
        MessageBoxes::clear();
    }

    QString Text(int id) const {
        QWidget* w = FindControl(m_check, id);
        if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
        return {};
    }
    bool Visible(int id) const { return FindControl(m_check, id)->isVisible(); }
    void Click(QWidget* window, int id) {
        QWidget* w = FindControl(window, id);
        ASSERT_NE(w, nullptr) << id;
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    }
    void Browse(const QString& path) {
        FileDialogs::setNextFileName(path);
        Click(m_sel, kBrowseButton);
    }
    // A run whose reading succeeds with nothing to check: the engine completes at once.
    void ScriptCompletedRun() {
        m_reading->script = {Notice(NoticeKind::Progress, u"正在读取word内容......"),
                             Notice(NoticeKind::Done, u"读取word内容完成!")};
    }

    QTemporaryDir m_temp;
    QDialog m_main;
    SelectionDialog* m_sel = nullptr;
    CheckingDialog* m_check = nullptr;
    FakeReading* m_reading = nullptr;
    std::atomic<int> m_reports{0};
};

}  // namespace orvanta::ui
