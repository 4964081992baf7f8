#pragma once

#include <QString>

class QWidget;

// The dealer's optional confirmation before a bid is sent or an offer accepted: off unless
// the settings file says [TERMINAL] CONFIRM=1. The question repeats what is about to happen.
namespace dealer {

bool ConfirmationWanted();

// An amount or a rate as the grids show it.
QString Money(double value);

// A Yes/No question (caption "Подтверждение", "Нет" the default); true when the dealer said
// yes.
bool Ask(QWidget* parent, const QString& question);

} // namespace dealer
