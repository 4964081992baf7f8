/*
 * Reads the confirmation switch, formats figures for the grids' look and asks a modal question
 * whose safe answer is No.
 */
#include "board/DealerConfirm.h"

#include "app/Settings.h"
#include "grid/GridFormat.h"

#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

namespace dealer {

bool ConfirmationWanted()
{
    // Any value other than 1 after trimming, such as "true" or "01", leaves confirmation off.
    return ReadSetting(QStringLiteral("TERMINAL"), QStringLiteral("CONFIRM")).trimmed() == QLatin1String("1");
}

QString Money(double value)
{
    return grid::FormatNumber(value, QStringLiteral(",0.00;-,0.00"), QLocale());
}

bool Ask(QWidget* parent, const QString& question)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Подтверждение"), question,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("ConfirmBox"));
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&Нет"));
    box.setDefaultButton(QMessageBox::No);
    // Esc or closing the box counts as No, so only Yes itself gives true.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace dealer
