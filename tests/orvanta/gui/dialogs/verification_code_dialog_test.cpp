// The verification-code dialog and the engine's code prompt on the GUI thread.
#include <gtest/gtest.h>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <functional>
#include <thread>
#include <vector>

#include "orvanta/gui/dialogs/verification_code_dialog.h"
#include "orvanta/gui/kit/control_ids.h"
#include "orvanta/gui/kit/seams.h"
#include "orvanta/gui/kit/skin.h"
#include "tests/support/gui_support.h"

namespace orvanta::ui {
namespace {

using orvanta::testing::ShowActive;
using orvanta::testing::WaitUntil;

class CodeDialog : public ::testing::Test {
protected:
    void SetUp() override {
        MessageBoxes::clear();
        QImage image(120, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        m_imagePath = m_temp.filePath(QStringLiteral("vcode.jpg"));
        ASSERT_TRUE(image.save(m_imagePath, "JPEG"));
        m_request.imagePath = m_imagePath.toStdString();
        m_request.imageLoaded = true;
        m_request.secondsLeft = 30;
    }
    void TearDown() override { MessageBoxes::clear(); }
    static QString CountdownShown(VerificationCodeDialog& d) {
        return FindControlAs<QLabel>(&d, kCountdown)->text();
    }

    QTemporaryDir m_temp;
    QString m_imagePath;
    VerificationRequest m_request;
};

struct TickCase {
    int ticks;
    const char* shown;
    bool open;
};

class Countdown : public CodeDialog, public ::testing::WithParamInterface<TickCase> {};

TEST_P(Countdown, ShowsSecondsLeftAndClosesUnsentAtZero) {
    VerificationCodeDialog dialog(m_request);
    dialog.show();
    EXPECT_EQ(CountdownShown(dialog), QStringLiteral("(还有30秒可输入)"));
    FindControlAs<QLineEdit>(&dialog, kCodeEdit)->setText(QStringLiteral("ab12"));
    for (int i = 0; i < GetParam().ticks; ++i) dialog.OnTimer();
    EXPECT_EQ(CountdownShown(dialog), QString::fromUtf8(GetParam().shown));
    EXPECT_EQ(dialog.isVisible(), GetParam().open);
    if (!GetParam().open) {
        EXPECT_EQ(dialog.Answer().action, VerificationAction::Cancel);
        EXPECT_TRUE(dialog.Answer().code.empty()) << "a typed but unconfirmed code is not sent";
    }
}

INSTANTIATE_TEST_SUITE_P(Ticks, Countdown,
                         ::testing::Values(TickCase{1, "(还有29秒可输入)", true},
                                           TickCase{29, "(还有1秒可输入)", true},
                                           TickCase{30, "(还有0秒可输入)", false}),
                         [](const auto& info) {
                             return std::to_string(info.param.ticks) + "_ticks";
                         });

struct CodeCase {
    const char* name;
    const char16_t* typed;
    bool accepted;
    const char16_t* sent;
};

class TypedCode : public CodeDialog, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(TypedCode, BlankCodesAreRefusedOthersTrimmed) {
    const CodeCase& c = GetParam();
    VerificationCodeDialog dialog(m_request);
    dialog.show();
    FindControlAs<QLineEdit>(&dialog, kCodeEdit)->setText(QString::fromStdU16String(c.typed));
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    QTest::mouseClick(FindControl(&dialog, kOkButton), Qt::LeftButton);
    if (c.accepted) {
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.Answer().action, VerificationAction::Submit);
        EXPECT_EQ(dialog.Answer().code, WString(c.sent));
        EXPECT_TRUE(MessageBoxes::shown().empty());
    } else {
        ASSERT_EQ(MessageBoxes::shown().size(), 1u);
        EXPECT_EQ(MessageBoxes::shown()[0].text, QStringLiteral("请输入验证码！"));
        EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
        dialog.OnTimer();
        EXPECT_EQ(CountdownShown(dialog), QStringLiteral("(还有29秒可输入)"))
            << "the countdown goes on";
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, TypedCode,
                         ::testing::Values(CodeCase{"plain", u"3fk9", true, u"3fk9"},
                                           CodeCase{"blanks_around", u" 3fk9 ", true, u"3fk9"},
                                           CodeCase{"ideographic_space", u"\u30003fk9\u3000", true,
                                                    u"3fk9"},
                                           CodeCase{"empty", u"", false, u""},
                                           CodeCase{"only_blanks", u"  \t ", false, u""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodeDialog, ReloadKeepsTheDialogTheTypedCodeAndTheCountdown) {
    VerificationCodeDialog dialog(m_request);
    dialog.show();
    QSignalSpy reloads(&dialog, &VerificationCodeDialog::reloadRequested);
    auto* edit = FindControlAs<QLineEdit>(&dialog, kCodeEdit);
    edit->setText(QStringLiteral("3f"));
    for (int i = 0; i < 5; ++i) dialog.OnTimer();
    QTest::mouseClick(FindControl(&dialog, kReloadButton), Qt::LeftButton);
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_TRUE(dialog.isVisible()) << "the dialog waits for the new image";
    EXPECT_FALSE(dialog.IsDone());
    EXPECT_EQ(dialog.Answer().action, VerificationAction::Reload);
    EXPECT_EQ(dialog.Answer().secondsLeft, 25);
    EXPECT_FALSE(FindControl(&dialog, kReloadButton)->isEnabled()) << "one new image at a time";
    dialog.OnTimer();
    EXPECT_EQ(CountdownShown(dialog), QStringLiteral("(还有24秒可输入)"));

    QImage other(120, 40, QImage::Format_RGB32);
    other.fill(Qt::black);
    const QString otherPath = m_temp.filePath(QStringLiteral("vcode2.jpg"));
    ASSERT_TRUE(other.save(otherPath, "JPEG"));
    VerificationRequest next = m_request;
    next.imagePath = otherPath.toStdString();
    dialog.ShowNewImage(next);
    EXPECT_LT(FindControlAs<QLabel>(&dialog, kCodePicture)
                  ->pixmap()
                  .toImage()
                  .pixelColor(5, 5)
                  .lightness(),
              64)
        << "the new image shows in place";
    EXPECT_EQ(edit->text(), QStringLiteral("3f"));
    EXPECT_EQ(CountdownShown(dialog), QStringLiteral("(还有24秒可输入)"));
    EXPECT_TRUE(FindControl(&dialog, kReloadButton)->isEnabled());
    EXPECT_EQ(dialog.Answer().action, VerificationAction::Cancel) << "no answer yet";
}

TEST_F(CodeDialog, ShowsTheImageOrNothing) {
    VerificationCodeDialog shown(m_request);
    EXPECT_TRUE(shown.HasImage());
    VerificationRequest broken = m_request;
    broken.imageLoaded = false;
    VerificationCodeDialog none(broken);
    EXPECT_FALSE(none.HasImage());
    QFile junk(m_temp.filePath(QStringLiteral("junk.jpg")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image");
    junk.close();
    broken.imageLoaded = true;
    broken.imagePath = junk.fileName().toStdString();
    VerificationCodeDialog undecodable(broken);
    EXPECT_FALSE(undecodable.HasImage());
}

TEST_F(CodeDialog, TheKeyboardTypesTheCodeAndEnterSendsIt) {
    VerificationCodeDialog dialog(m_request);
    ShowActive(&dialog);
    QWidget* edit = FindControl(&dialog, kCodeEdit);
    ASSERT_EQ(QApplication::focusWidget(), edit) << "the code box has the focus";
    EXPECT_EQ(edit->accessibleName(), QStringLiteral("输入以下验证码："));
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_EQ(ControlId(QApplication::focusWidget()), kOkButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(ControlId(QApplication::focusWidget()), kReloadButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), edit) << "round again";
    QTest::keyClicks(edit, QStringLiteral("3fk9"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.Answer().action, VerificationAction::Submit);
    EXPECT_EQ(dialog.Answer().code, u"3fk9");
}

TEST_F(CodeDialog, EscapeCancels) {
    VerificationCodeDialog dialog(m_request);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.Answer().action, VerificationAction::Cancel);
}

// While the prompt shows, the GUI thread runs the dialog's own loop; the test acts from a timer
// inside that loop, as a user would.
void WhenPromptShows(QtVerificationPrompt& prompt,
                     std::function<void(VerificationCodeDialog*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, &prompt, act] {
        VerificationCodeDialog* dialog = prompt.Current();
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

TEST_F(CodeDialog, PromptRunsTheDialogOnTheGuiThreadWhileTheEngineWaits) {
    QWidget checking;
    checking.resize(kWindowWidth, kWindowHeight);
    checking.show();
    QtVerificationPrompt prompt(&checking);
    VerificationAnswer answer;
    std::atomic<bool> answered{false};
    bool sawEngineWaiting = false;
    bool checkingUsable = false;
    QString title;
    WhenPromptShows(prompt, [&](VerificationCodeDialog* dialog) {
        sawEngineWaiting = !answered.load();
        checkingUsable = checking.isEnabled() && !dialog->isModal();
        title = dialog->windowTitle();
        FindControlAs<QLineEdit>(dialog, kCodeEdit)->setText(QStringLiteral(" 7x2q "));
        QTest::mouseClick(FindControl(dialog, kOkButton), Qt::LeftButton);
    });
    std::thread engine([&] {
        answer = prompt.AskCode(m_request);
        answered = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
    engine.join();
    EXPECT_TRUE(sawEngineWaiting);
    EXPECT_TRUE(checkingUsable) << "the checking window stays usable";
    EXPECT_EQ(title, QStringLiteral("请输入验证码"));
    EXPECT_EQ(answer.action, VerificationAction::Submit);
    EXPECT_EQ(answer.code, u"7x2q");
}

// The engine's side of "看不清楚": AskCode answers Reload, the engine fetches a new image and
// asks again, and the one dialog of the episode shows it.
TEST_F(CodeDialog, AReloadedEpisodeKeepsOneDialog) {
    QWidget checking;
    checking.resize(kWindowWidth, kWindowHeight);
    checking.show();
    QtVerificationPrompt prompt(&checking);
    std::vector<VerificationAnswer> answers;
    std::atomic<bool> done{false};
    VerificationCodeDialog* first = nullptr;
    VerificationCodeDialog* second = nullptr;
    WhenPromptShows(prompt, [&](VerificationCodeDialog* dialog) {
        first = dialog;
        FindControlAs<QLineEdit>(dialog, kCodeEdit)->setText(QStringLiteral("9q"));
        QTest::mouseClick(FindControl(dialog, kReloadButton), Qt::LeftButton);
    });
    std::thread engine([&] {
        VerificationAnswer a = prompt.AskCode(m_request);
        answers.push_back(a);
        if (a.action != VerificationAction::Reload) {
            done = true;
            return;
        }
        // What the engine does after a reload: a new image, then ask again.
        m_request.secondsLeft = a.secondsLeft;
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                WhenPromptShows(prompt, [&](VerificationCodeDialog* dialog) {
                    second = dialog;
                    auto* edit = FindControlAs<QLineEdit>(dialog, kCodeEdit);
                    edit->setText(edit->text() + QStringLiteral("x7"));
                    QTest::mouseClick(FindControl(dialog, kOkButton), Qt::LeftButton);
                });
            },
            Qt::BlockingQueuedConnection);
        answers.push_back(prompt.AskCode(m_request));
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    engine.join();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].action, VerificationAction::Reload);
    EXPECT_EQ(answers[1].action, VerificationAction::Submit);
    EXPECT_EQ(answers[1].code, u"9qx7") << "what was typed before the reload stays";
    EXPECT_EQ(first, second) << "the same dialog, not a new one";
    EXPECT_EQ(prompt.Current(), nullptr);
}

TEST_F(CodeDialog, AnAnswerGivenWhileTheNewImageLoadsIsTheNextOne) {
    QtVerificationPrompt prompt(nullptr);
    VerificationAnswer first;
    std::atomic<bool> answered{false};
    WhenPromptShows(prompt, [&](VerificationCodeDialog* dialog) {
        QTest::mouseClick(FindControl(dialog, kReloadButton), Qt::LeftButton);
    });
    std::thread engine([&] {
        first = prompt.AskCode(m_request);
        answered = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
    engine.join();
    ASSERT_EQ(first.action, VerificationAction::Reload);
    // The user confirms before the engine has the new image.
    VerificationCodeDialog* dialog = prompt.Current();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    FindControlAs<QLineEdit>(dialog, kCodeEdit)->setText(QStringLiteral("k3"));
    QTest::mouseClick(FindControl(dialog, kOkButton), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    const VerificationAnswer next = prompt.AskCode(m_request);
    EXPECT_EQ(next.action, VerificationAction::Submit);
    EXPECT_EQ(next.code, u"k3");
    EXPECT_EQ(prompt.Current(), nullptr);
}

// The engine's next prompt may arrive while the kept dialog shows its "请输入验证码！" box; the
// dialog must outlive that box even when the prompt is finished with it first.
TEST_F(CodeDialog, APromptInsideTheEmptyCodeBoxLeavesTheDialogAlive) {
    QtVerificationPrompt prompt(nullptr);
    WhenPromptShows(prompt, [&](VerificationCodeDialog* dialog) {
        QTest::mouseClick(FindControl(dialog, kReloadButton), Qt::LeftButton);
    });
    VerificationAnswer first;
    std::thread reload([&] { first = prompt.AskCode(m_request); });
    ASSERT_TRUE(WaitUntil([&] {
        return prompt.Current() && !FindControl(prompt.Current(), kReloadButton)->isEnabled();
    }));
    reload.join();
    ASSERT_EQ(first.action, VerificationAction::Reload);
    VerificationCodeDialog* dialog = prompt.Current();

    VerificationAnswer second;
    std::atomic<bool> answered{false};
    std::thread engine;
    bool boxSeen = false;
    // Inside the box's loop: the engine asks again, the new image shows, the user closes the
    // box, types the code and confirms.
    auto* step = new QTimer;
    step->setInterval(5);
    QObject::connect(step, &QTimer::timeout, [&, step] {
        QWidget* box = QApplication::activeModalWidget();
        if (!engine.joinable()) {
            if (!qobject_cast<QMessageBox*>(box)) return;
            boxSeen = true;
            engine = std::thread([&] {
                second = prompt.AskCode(m_request);
                answered = true;
            });
            return;
        }
        if (!FindControl(dialog, kReloadButton)->isEnabled())
            return;  // the engine's call not yet in
        step->stop();
        step->deleteLater();
        if (auto* mb = qobject_cast<QMessageBox*>(box)) mb->done(QMessageBox::Ok);
        FindControlAs<QLineEdit>(dialog, kCodeEdit)->setText(QStringLiteral("k3"));
        QTest::mouseClick(FindControl(dialog, kOkButton), Qt::LeftButton);
    });
    step->start();
    QTest::mouseClick(FindControl(dialog, kOkButton), Qt::LeftButton);  // empty: the box comes up
    ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
    engine.join();
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(second.action, VerificationAction::Submit);
    EXPECT_EQ(second.code, u"k3");
    EXPECT_EQ(prompt.Current(), nullptr);
}

// The countdown runs out while the "请输入验证码！" box is open: the engine has its answer at
// once, not when someone closes the box.
TEST_F(CodeDialog, TheCountdownEndsThePromptWhileTheEmptyCodeBoxIsOpen) {
    QtVerificationPrompt prompt(nullptr);
    VerificationAnswer answer;
    answer.action = VerificationAction::Submit;
    std::atomic<bool> answered{false};
    bool stalled = false;
    WhenPromptShows(prompt, [&](VerificationCodeDialog* dialog) {
        auto* tick = new QTimer;
        tick->setInterval(5);
        QObject::connect(tick, &QTimer::timeout, [tick, dialog] {
            if (!qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return;
            tick->stop();
            tick->deleteLater();
            for (int i = 0; i < 30; ++i) dialog->OnTimer();
        });
        tick->start();
        QTest::mouseClick(FindControl(dialog, kOkButton),
                          Qt::LeftButton);  // empty: the box comes up
    });
    // Should the box hold the prompt, close it after a while so the test fails, not hangs.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            stalled = !answered.load();
            box->done(QMessageBox::Ok);
        }
    });
    watchdog.start(3000);
    std::thread engine([&] {
        answer = prompt.AskCode(m_request);
        answered = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
    engine.join();
    EXPECT_FALSE(stalled) << "the engine waited for the box to be closed";
    EXPECT_EQ(answer.action, VerificationAction::Cancel);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(prompt.Current(), nullptr);
}

TEST_F(CodeDialog, TheImageQuestionGoesOnOrStops) {
    QWidget checking;
    checking.resize(kWindowWidth, kWindowHeight);
    checking.show();
    QtVerificationPrompt prompt(&checking);
    auto ask = [&] {
        std::atomic<bool> done{false};
        bool goOn = true;
        std::thread engine([&] {
            goOn = prompt.ContinueAfterImageTrouble();
            done = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
        engine.join();
        return goOn;
    };
    for (auto [answer, expected] : {std::pair{QMessageBox::Yes, true}, {QMessageBox::No, false}}) {
        MessageBoxes::clear();
        MessageBoxes::setNextAnswer(answer);
        EXPECT_EQ(ask(), expected);
        ASSERT_EQ(MessageBoxes::shown().size(), 1u);
        EXPECT_EQ(MessageBoxes::shown()[0].caption, QStringLiteral("提示"));
        EXPECT_TRUE(MessageBoxes::shown()[0].text.contains(QStringLiteral("是否继续尝试")));
    }
    // The window closing while the question is open: the answer is "stop", at once.
    MessageBoxes::clear();
    auto* closer = new QTimer;
    closer->setInterval(5);
    QObject::connect(closer, &QTimer::timeout, [closer, &prompt] {
        if (!qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return;
        closer->stop();
        closer->deleteLater();
        prompt.CancelPending();
    });
    closer->start();
    EXPECT_FALSE(ask());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(CodeDialog, CancellingThePromptReleasesTheEngine) {
    QtVerificationPrompt prompt(nullptr);
    VerificationAnswer answer;
    answer.action = VerificationAction::Submit;
    std::atomic<bool> answered{false};
    WhenPromptShows(prompt, [&](VerificationCodeDialog*) { prompt.CancelPending(); });
    std::thread engine([&] {
        answer = prompt.AskCode(m_request);
        answered = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
    engine.join();
    EXPECT_EQ(answer.action, VerificationAction::Cancel);
    // Later prompts answer at once.
    EXPECT_EQ(prompt.AskCode(m_request).action, VerificationAction::Cancel);
}

}  // namespace
}  // namespace orvanta::ui
