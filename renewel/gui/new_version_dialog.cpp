#include "new_version_dialog.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#ifdef _WIN32
#include <QDesktopServices>
#else
#include <QWebEngineSettings>
#include <QWebEngineView>
#endif

#include "about_box.h"
#include "renewel_icon.h"

namespace renewel {
namespace {

bool IsWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

#ifndef _WIN32
// The release page's address comes from the unsigned description, so the page may lead
// anywhere: it shows web pages and nothing else. Links of other schemes (mailto:, file:, a
// program's own) go nowhere, none is handed to the desktop's opener, and no window opens.
class ReleasePage final : public QWebEnginePage {
public:
    explicit ReleasePage(QObject* parent) : QWebEnginePage(parent) {
        settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
        settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        return IsWebAddress(url) || (!isMainFrame && url == QUrl(QStringLiteral("about:blank")));
    }
    // No popups of any kind: the dialog has room for one page.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};
#endif

}  // namespace

NewVersionDialog::NewVersionDialog(const QString& pageUrl, const QString& cannotUpdate,
                                   QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("newVersionDialog"));
    // Caption, system menu and sizing border, in the task bar; no minimise or maximise box.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Tervo更新程序"));
    // The dialog's font is 宋体 9 pt; a CJK serif stands in where that face is missing.
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSize(9);
    setFont(font);
    setWindowIcon(RenewelIcon());
    setSizeGripEnabled(true);
    // The offer comes on its own time: it leaves the focus with whatever the user is typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);

    m_message = new QLabel(
        QStringLiteral("Orvanta") + QStringLiteral("有新的版本，需要更新才能正常使用，是否更新？"),
        this);
    m_message->setObjectName(QStringLiteral("messageLabel"));
    m_message->setProperty("controlId", 1002);
    const QUrl address = PageAddress(pageUrl);
#ifdef _WIN32
    // No browser engine here: the page's address, opened by the user's browser when clicked
    // (a web address only, as the view on Linux shows nothing else).
    auto* link = new QLabel(this);
    link->setWordWrap(true);
    link->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    if (address.isValid()) {
        const QString shown = address.toString(QUrl::FullyEncoded).toHtmlEscaped();
        link->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(shown));
    }
    connect(link, &QLabel::linkActivated, this, [address](const QString&) {
        if (address.isValid()) QDesktopServices::openUrl(address);
    });
    m_pageView = link;
#else
    auto* view = new QWebEngineView(this);
    view->setPage(new ReleasePage(view));
    m_pageView = view;
#endif
    m_pageView->setObjectName(QStringLiteral("pageView"));
    m_pageView->setProperty("controlId", 1003);
    m_pageView->setMinimumSize(300, 160);
    // The window manager's menu cannot take our item, so the About box sits in the
    // dialog's own context menu (and on F1); the page view keeps its own menu.
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    m_later = new QPushButton(QStringLiteral("稍后提醒我"), this);
    m_later->setObjectName(QStringLiteral("laterButton"));
    m_later->setProperty("controlId", 2);  // IDCANCEL
    m_later->setAutoDefault(false);
    m_accept = new QPushButton(QStringLiteral("下载更新"), this);
    m_accept->setObjectName(QStringLiteral("acceptButton"));
    m_accept->setProperty("controlId", 1);  // IDOK
    // No default button: an Enter typed for another program must not answer the offer.
    m_accept->setAutoDefault(false);
    for (QPushButton* b : {m_later, m_accept}) b->setMinimumSize(100, 30);
    connect(m_accept, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_later, &QPushButton::clicked, this, &QDialog::reject);

    auto* about = new QAction(QStringLiteral("关于 Renewel(&A)..."), this);
    about->setObjectName(QStringLiteral("aboutAction"));
    about->setShortcut(QKeySequence(Qt::Key_F1));
    connect(about, &QAction::triggered, this, &NewVersionDialog::ShowAbout);
    addAction(about);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_later);
    buttons->addSpacing(24);
    buttons->addWidget(m_accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addWidget(m_pageView, 1);
    layout->addWidget(separator);
    layout->addLayout(buttons);
    resize(460, 330);

    if (!cannotUpdate.isEmpty()) {
        // This install cannot be updated from here: say so and how, and offer no download.
        m_message->setText(cannotUpdate);
        m_message->setWordWrap(true);
        m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_accept->setEnabled(false);
    }

#ifndef _WIN32
    if (address.isValid()) view->load(address);
#endif
}

QUrl NewVersionDialog::PageAddress(const QString& pageUrl) {
    QUrl url(pageUrl.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !IsWebAddress(url)) return {};
    return url;
}

void NewVersionDialog::ShowAbout() {
    AboutBox box(this);
    box.exec();
}

void NewVersionDialog::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addActions(actions());
    menu.exec(event->globalPos());
}

}  // namespace renewel
