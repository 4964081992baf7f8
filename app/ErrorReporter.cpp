/*
 * Decides whether an event handler may run and turns what it throws into a message box. Guarded()
 * asks HandlerMayStart() first and passes exceptions to ReportException(), which picks the text
 * and ends in ReportError().
 */
#include "app/ErrorReporter.h"

#include "app/Messages.h"
#include "db/DbError.h"
#include "platform/Log.h"
#include "session/U_DM.h"

#include <QApplication>
#include <QMessageBox>

void ReportError(const QString& text)
{
    qCWarning(lcApp, "error reported to the user: %s", qUtf8Printable(text));
    QMessageBox box(QMessageBox::Critical, AppTitle, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorReport"));
    box.exec();
}

bool HandlerMayStart()
{
    const db::Session* session = CurrentSession();
    // Without a session no call can be waiting, so handlers run before login too.
    if (!session || !session->isBusy())
        return true;
    qCInfo(lcApp, "an event handler asked to start while a call to the exchange waits: dropped");
    return false;
}

QString ConnectionLostText(const QString& driverText)
{
    return QStringLiteral("Нет связи с биржей. Действие не выполнено: повторите его, когда связь "
                          "восстановится.\n%1")
        .arg(driverText.simplified()); // the driver's lines as one
}

void ReportException(const std::exception& e)
{
    // Database errors carry their text in message(); for other exceptions what() is read as UTF-8.
    if (const auto* dbError = dynamic_cast<const db::DbError*>(&e))
        ReportError(dbError->connectionLost() ? ConnectionLostText(dbError->message()) : dbError->message());
    else
        ReportError(QString::fromUtf8(e.what()));
}
