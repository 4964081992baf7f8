#include "supervision/U_Bitim.h"

TFrmBitim::TFrmBitim(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrmBitim"));
    setAttribute(Qt::WA_DeleteOnClose);
}
