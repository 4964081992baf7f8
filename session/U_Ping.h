#pragma once

#include "app/Dialogs.h"

#include <QString>

class QPlainTextEdit;
class QPushButton;

// Network check: runs the system's ping against the database host and shows its output.
class TfrmPing : public FormDialog
{
    Q_OBJECT
public:
    explicit TfrmPing(QWidget* parent = nullptr);

    QString Host;

    QPlainTextEdit* mmPingResult;
    QPushButton* btSendRequest;
    QPushButton* btCancel;

    void btSendRequestClick();
    void btCancelClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow() override;

    // Runs of the tool in progress (a press during a run starts a nested one), and whether
    // the window was asked to close meanwhile: it closes once the last run has ended.
    int m_runs = 0;
    bool m_closeRequested = false;
};

// Runs the ping tool against host and appends its output to memo (on Unix followed by what
// it wrote to standard error, where it says why it failed). Reports nothing itself:
// if the tool cannot be started, memo is left as it was.
void RunPing(const QString& host, QPlainTextEdit* memo);
