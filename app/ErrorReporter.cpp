#include "app/ErrorReporter.h"

#include "app/Messages.h"
#include "db/DbError.h"
#include "platform/Log.h"

#include <QApplication>
#include <QMessageBox>

void ReportError(const QString& text)
{
    qCWarning(lcApp, "error reported to the user: %s", qUtf8Printable(text));
    QMessageBox box(QMessageBox::Critical, AppTitle, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorReport"));
    box.exec();
}

QString ConnectionLostText(const QString& driverText)
{
    return QStringLiteral("Нет связи с сервером биржи. Действие не выполнено: повторите его, когда связь "
                          "восстановится.\n%1")
        .arg(driverText.simplified()); // the driver's lines as one
}

void ReportException(const std::exception& e)
{
    if (const auto* dbError = dynamic_cast<const db::DbError*>(&e))
        ReportError(dbError->connectionLost() ? ConnectionLostText(dbError->message()) : dbError->message());
    else
        ReportError(QString::fromUtf8(e.what()));
}
