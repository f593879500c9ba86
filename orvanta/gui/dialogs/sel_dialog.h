// The article selection window: browse for the Word document, then start the check.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <memory>

#include "orvanta/core/run/run_control.h"

class QLineEdit;

namespace orvanta::ui {

class CCHeckingDlg;
class SkinnedButton;

class CSelDialog final : public QDialog {
    Q_OBJECT
public:
    // mainWindow owns this dialog; closing ends its modal loop.
    // reading: null for the document reader of the build.
    explicit CSelDialog(QDialog* mainWindow, std::unique_ptr<ReadingPort> reading = nullptr);
    ~CSelDialog() override;
    Q_DISABLE_COPY_MOVE(CSelDialog)

    // The main window clears the choice each time it shows this dialog.
    void ClearChoice();
    const QString& FilePath() const { return m_strFilePath; }
    CCHeckingDlg* CheckingDlg() const { return m_pCheckingDlg; }

    static QString FileFilter();

    void OnBrowse();         // 1003
    void OnStart();          // 1004
    void OnMinimise();       // 1014
    void OnHelpPicture();    // 1015
    void reject() override;  // close (2) and Escape

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QDialog* m_pMainWindow;
    QPixmap m_bmpBack;
    QPixmap m_bmpStart;
    QLineEdit* m_pPathBox = nullptr;  // 1002
    QString m_strFilePath;
    CCHeckingDlg* m_pCheckingDlg = nullptr;
};

}  // namespace orvanta::ui
