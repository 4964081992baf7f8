#pragma once

#include <QString>

class QWidget;

// Captions of the message boxes, one per area of the terminal.
namespace Caption {
inline const QString Message = QStringLiteral("Сообщение");
inline const QString SystemInfo = QStringLiteral("Системная информация");
inline const QString TradingSystem = QStringLiteral("Сообщение торговой системы");
} // namespace Caption

// The application's title, the caption of error reports.
inline const QString AppTitle = QStringLiteral("Vostrel for OTC");

// A modal box with an OK button and no icon; returns when the user dismissed it.
void ShowMessage(QWidget* parent, const QString& text, const QString& caption);
