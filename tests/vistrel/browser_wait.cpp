#include "browser_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWebEnginePage>
#include <QWidget>

#include <memory>

#include "vistrel/web_client.h"

// Runs a script in the page and waits for its value.
QVariant RunScript(QWebEnginePage* page, const QString& script) {
    struct Answer {
        bool done = false;
        QVariant value;
    };
    auto answer = std::make_shared<Answer>();
    page->runJavaScript(script, [answer](const QVariant& value) {
        answer->value = value;
        answer->done = true;
    });
    if (!WaitFor([&] { return answer->done; }, kWaitMs)) {
        ADD_FAILURE() << "the page did not answer " << script.toStdString();
    }
    return answer->value;
}

QSize PageViewport(QWebEnginePage* page) {
    QVariantList size = RunScript(page, "[window.innerWidth, window.innerHeight]").toList();
    return size.size() == 2 ? QSize(size[0].toInt(), size[1].toInt()) : QSize();
}

QPoint ElementCentre(QWebEnginePage* page, const QString& id) {
    QVariantList centre =
        RunScript(
            page,
            QStringLiteral(
                "(function () { var r = document.getElementById('%1').getBoundingClientRect();"
                " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; "
                "})()")
                .arg(id))
            .toList();
    return centre.size() == 2 ? QPoint(centre[0].toInt(), centre[1].toInt()) : QPoint();
}

bool WaitForInput(vistrel::BrowserView* browser) {
    QDeadlineTimer deadline(kWaitMs);
    const QPoint emptySpot(browser->width() - 5, browser->height() - 5);
    while (!deadline.hasExpired()) {
        QTest::mouseClick(browser->focusProxy(), Qt::LeftButton, {}, emptySpot);
        if (WaitFor([&] { return RunScript(browser->page(), "window.clicks").toInt() > 0; }, 500)) {
            return true;
        }
    }
    return false;
}

QList<QWidget*> VisibleWindows() {
    QList<QWidget*> visible;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) visible.append(widget);
    }
    return visible;
}
