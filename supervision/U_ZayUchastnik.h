#pragma once

#include "supervision/ParticipantsView.h"

namespace db {
class Statement;
}

// The regulator's list of all participants' bids, preliminary and firm together, for the
// operational day or a range of days.
class TFrmZayUchastnik : public TParticipantsView
{
    Q_OBJECT
public:
    explicit TFrmZayUchastnik(QWidget* parent = nullptr);

    db::Statement* SE_MYZAY;
};
