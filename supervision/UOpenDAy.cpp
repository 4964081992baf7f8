#include "supervision/UOpenDAy.h"

TfrmOpenDay::TfrmOpenDay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmOpenDay"));
    setAttribute(Qt::WA_DeleteOnClose);
}
