/*
 * Shows a plain modal box and waits in its event loop until dismissed.
 */
#include "app/Messages.h"

#include <QMessageBox>

void ShowMessage(QWidget* parent, const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.exec();
}
