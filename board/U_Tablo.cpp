#include "board/U_Tablo.h"

TFrmTablo::TFrmTablo(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrmTablo"));
    setAttribute(Qt::WA_DeleteOnClose);
}
