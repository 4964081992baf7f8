#include "app/ErrorReporter.h"

#include "app/Messages.h"
#include "db/DbError.h"
#include "platform/Log.h"

#include <QApplication>
#include <QMessageBox>

void ReportError(const QString& text)
{
    qCWarning(lcApp, "error reported to the user: %s", qUtf8Printable(text));
    QMessageBox box(QMessageBox::Critical, AppTitle, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorReport"));
    box.exec();
}

void ReportException(const std::exception& e)
{
    if (const auto* dbError = dynamic_cast<const db::DbError*>(&e))
        ReportError(dbError->message());
    else
        ReportError(QString::fromUtf8(e.what()));
}
