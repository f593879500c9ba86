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
    // The bottom-right corner of the page's content area, clear of the scrollbars: a click on
    // a scrollbar's arrow scrolls the page, and a click measured before that scroll lands
    // would miss its element.
    const QVariantList spot =
        RunScript(browser->page(),
                  "(function () { var root = document.documentElement;"
                  " var x = root.clientWidth - 5, y = root.clientHeight - 5;"
                  " var hit = document.elementFromPoint(x, y);"
                  " return hit === root || hit === document.body ? [x, y] : []; })()")
            .toList();
    if (spot.size() != 2) {
        ADD_FAILURE() << "the page has an element at the bottom right of its content area";
        return false;
    }
    const QPoint emptySpot(spot[0].toInt(), spot[1].toInt());
    QDeadlineTimer deadline(kWaitMs);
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
