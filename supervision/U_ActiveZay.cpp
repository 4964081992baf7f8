#include "supervision/U_ActiveZay.h"

TFrmActiveZay::TFrmActiveZay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrmActiveZay"));
    setAttribute(Qt::WA_DeleteOnClose);
}
