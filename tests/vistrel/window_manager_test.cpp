// The viewer under a real window manager (openbox on the test's own X server): the frame is the
// window manager's, and the window's outer size, frame included, is still 683 x 413.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>
#include <string>

#include "browser_wait.h"
#include "page_server.h"

namespace {

// What the X server itself says of a window: its size and the window it is a child of.
struct XWindow {
    QSize size;
    unsigned long parent = 0;
};

XWindow QueryWindow(unsigned long id) {
    QProcess query;
    query.start(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-stats"),
                                             QStringLiteral("-id"), QString::number(id)});
    XWindow window;
    if (!query.waitForFinished(kWaitMs) || query.exitCode() != 0) return window;
    const QString text = QString::fromLocal8Bit(query.readAllStandardOutput());
    const auto width = QRegularExpression(QStringLiteral(R"(Width: (\d+))")).match(text);
    const auto height = QRegularExpression(QStringLiteral(R"(Height: (\d+))")).match(text);
    const auto parent =
        QRegularExpression(QStringLiteral(R"(Parent window id: (0x[0-9a-f]+))")).match(text);
    if (width.hasMatch() && height.hasMatch()) {
        window.size = QSize(width.captured(1).toInt(), height.captured(1).toInt());
    }
    if (parent.hasMatch()) window.parent = parent.captured(1).toULong(nullptr, 16);
    return window;
}

// openbox on the display the test runs on, for as long as the object lives.
class WindowManager {
public:
    WindowManager() {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty() || !m_dir.isValid()) return;
        // openbox runs its start-up command once it manages the screen.
        const QString ready = m_dir.filePath(QStringLiteral("ready"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(openbox, {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                  QStringLiteral("touch ") + ready});
        m_running = m_process.waitForStarted(kWaitMs) &&
                    WaitFor([&] { return QFile::exists(ready); }, kWaitMs);
    }
    ~WindowManager() {
        m_process.terminate();
        if (!m_process.waitForFinished(kWaitMs)) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool running() const { return m_running; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_running = false;
};

// The frame's sides as the window manager announces them: left, right, top, bottom.
QMargins FrameExtents(unsigned long id) {
    QProcess query;
    query.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(id), QStringLiteral("_NET_FRAME_EXTENTS")});
    if (!query.waitForFinished(kWaitMs) || query.exitCode() != 0) return {};
    const auto found = QRegularExpression(QStringLiteral(R"(= (\d+), (\d+), (\d+), (\d+))"))
                           .match(QString::fromLocal8Bit(query.readAllStandardOutput()));
    if (!found.hasMatch()) return {};
    return QMargins(found.captured(1).toInt(), found.captured(3).toInt(), found.captured(2).toInt(),
                    found.captured(4).toInt());
}

// The viewer's window: the only one with its caption.
unsigned long FindViewerWindow(qint64 pid) {
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid),
                  QStringLiteral("--name"), QStringLiteral("^Quillora$")});
    if (!search.waitForFinished(kWaitMs)) return 0;
    const QStringList ids =
        QString::fromLocal8Bit(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return ids.size() == 1 ? ids.first().toULong() : 0;
}

// The program, not a window of the test's own: a window manager must run before an
// application connects, as it does on a desktop, or Qt never learns of the frame.
TEST(ViewerUnderAWindowManager, OuterSizeIs683By413FrameIncluded) {
    for (const char* tool : {"xwininfo", "xprop", "xdotool"}) {
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            << tool << " is not installed: scripts/install-deps.sh installs it";
    }
    WindowManager manager;
    ASSERT_TRUE(manager.running())
        << "openbox is not installed or did not start: scripts/install-deps.sh installs it";

    // The page reports the size Chromium lays it out at, at load and after every resize.
    PageServer site(std::map<std::string, std::string>{
        {"/pc/",
         "<!doctype html><title>Quillora</title><script>"
         "function report() { new Image().src = '/pc/size/' + innerWidth + 'x' + innerHeight; }"
         "addEventListener('load', report); addEventListener('resize', report);"
         "</script>"}});
    ASSERT_TRUE(site.ok());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVANTA_SITE_URL"), QString::fromStdString(site.SiteUrl()));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(VISTREL_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForStarted(kWaitMs));

    unsigned long viewer = 0;
    EXPECT_TRUE(
        WaitFor([&] { return (viewer = FindViewerWindow(program.processId())) != 0; }, kWaitMs));
    QMargins frame;
    if (viewer != 0) {
        EXPECT_TRUE(WaitFor([&] { return !(frame = FrameExtents(viewer)).isNull(); }, kWaitMs))
            << "openbox put no frame around the window";
    }
    if (viewer != 0 && !frame.isNull()) {
        // openbox's frame window, the viewer's parent, is 683 x 413; the client area inside
        // it is smaller by the frame.
        const QSize client(683 - frame.left() - frame.right(), 413 - frame.top() - frame.bottom());
        EXPECT_TRUE(WaitFor([&] { return QueryWindow(viewer).size == client; }, kWaitMs))
            << QueryWindow(viewer).size.width() << "x" << QueryWindow(viewer).size.height();
        const unsigned long parent = QueryWindow(viewer).parent;
        ASSERT_NE(parent, 0UL);
        EXPECT_EQ(QueryWindow(parent).size, QSize(683, 413));
        // The browser fills the client area, and Chromium lays the page out at its size.
        const std::string laidOut =
            "/pc/size/" + std::to_string(client.width()) + "x" + std::to_string(client.height());
        EXPECT_TRUE(WaitFor([&] { return site.WasRequested(laidOut); }, kWaitMs)) << laidOut;
    }

    program.terminate();
    if (!program.waitForFinished(kWaitMs)) {
        program.kill();
        program.waitForFinished(kWaitMs);
    }
}

}  // namespace
