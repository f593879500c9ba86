// The article selection window: browse for the Word document, then start the check.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <memory>

#include "orvanta/core/run/run_control.h"

class QLineEdit;

namespace orvanta::ui {

class CheckingDialog;
class SkinnedButton;

class SelectionDialog final : public QDialog {
    Q_OBJECT
public:
    // mainWindow owns this dialog; closing ends its modal loop.
    // reading: null for the document reader of the build.
    explicit SelectionDialog(QDialog* mainWindow, std::unique_ptr<ReadingPort> reading = nullptr);
    ~SelectionDialog() override;
    Q_DISABLE_COPY_MOVE(SelectionDialog)

    // The main window clears the choice each time it shows this dialog.
    void ClearChoice();
    const QString& FilePath() const { return m_filePath; }
    CheckingDialog* Checking() const { return m_checking; }

    static QString FileFilter();

    void OnBrowse();
    void OnStart();
    void OnMinimise();
    void OnHelpPicture();
    void reject() override;  // the close button and Escape

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QDialog* m_mainWindow;
    QPixmap m_background;
    QPixmap m_startPicture;
    QLineEdit* m_pathBox = nullptr;
    SkinnedButton* m_browseButton = nullptr;
    SkinnedButton* m_startButton = nullptr;
    QString m_filePath;
    CheckingDialog* m_checking = nullptr;
};

}  // namespace orvanta::ui
