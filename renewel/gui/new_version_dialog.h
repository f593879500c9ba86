// The new-version dialog: the maker's release page and the choice to update now or later.
#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QPushButton;

namespace renewel {

class NewVersionDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NewVersionDialog)

public:
    // The page is shown only for an http or https address; anything else leaves it blank.
    // A non-empty `cannotUpdate` replaces the question and leaves no download to choose.
    explicit NewVersionDialog(const QString& pageUrl, const QString& cannotUpdate = {},
                              QWidget* parent = nullptr);

    static QUrl PageAddress(const QString& pageUrl);

public slots:
    void ShowAbout();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QLabel* m_message = nullptr;
    // The release page: a web view on Linux, a link the default browser opens on Windows.
    QWidget* m_pageView = nullptr;
    QPushButton* m_accept = nullptr;
    QPushButton* m_later = nullptr;
};

}  // namespace renewel
