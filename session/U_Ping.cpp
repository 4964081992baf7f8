#include "session/U_Ping.h"

#include <QPlainTextEdit>
#include <QPushButton>

TfrmPing::TfrmPing(QWidget* parent) : QDialog(parent)
{
    mmPingResult = new QPlainTextEdit(this);
    btSendRequest = new QPushButton(this);
    btCancel = new QPushButton(this);
}

void TfrmPing::btSendRequestClick() {}
void TfrmPing::btCancelClick() {}
void RunPing(const QString&, QPlainTextEdit*) {}
