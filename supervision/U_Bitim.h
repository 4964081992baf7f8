#pragma once

#include "supervision/ParticipantsView.h"

namespace db {
class Statement;
}

// The regulator's list of all deals between participants for the operational day or a
// range of days, with totals in the footer.
class TFrmBitim : public TParticipantsView
{
    Q_OBJECT
public:
    explicit TFrmBitim(QWidget* parent = nullptr);

    db::Statement* SE_BITIM;
};
