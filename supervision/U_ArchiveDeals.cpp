#include "supervision/U_ArchiveDeals.h"

TFrmArchiveDeals::TFrmArchiveDeals(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrmArchiveDeals"));
    setAttribute(Qt::WA_DeleteOnClose);
}
