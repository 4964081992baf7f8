#include "supervision/U_ZayUchastnik.h"

TFrmZayUchastnik::TFrmZayUchastnik(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrmZayUchastnik"));
    setAttribute(Qt::WA_DeleteOnClose);
}
