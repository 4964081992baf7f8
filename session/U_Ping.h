#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

// Network check: runs the system's ping against the database host and shows its output.
class TfrmPing : public QDialog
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
};

// Runs the ping tool against host and appends its output to memo.
void RunPing(const QString& host, QPlainTextEdit* memo);
