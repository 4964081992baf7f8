#include "supervision/SaveGridAsXls.h"

#include "grid/DataGrid.h"
#include "grid/XlsWriter.h"
#include "platform/Log.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

#include <memory>

namespace {

// Shows the busy cursor for its lifetime, whichever way the export ends.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The chosen name with its extension, if any, replaced by ".xls".
QString WithXlsExtension(const QString& chosen)
{
    const QFileInfo info(chosen);
    QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return info.dir().filePath(name + QStringLiteral(".xls"));
}

} // namespace

void SaveGridAsXls(QWidget* window, grid::DataGrid* grid)
{
    // Created per export, owned by the window and freed however the export ends.
    std::unique_ptr<QFileDialog> dialog(new QFileDialog(window));
    dialog->setObjectName(QStringLiteral("SaveGridAsXlsDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("Excel files (*.xls)"));
    dialog->setDefaultSuffix(QStringLiteral("xls"));
    // Qt's own dialog rather than the platform's, so that it behaves alike everywhere; an
    // existing file is replaced without a question.
    dialog->setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;

    const QString path = WithXlsExtension(chosen.first());
    BusyCursor busy;
    try {
        grid::WriteXls(grid->snapshot(), path);
    } catch (...) {
        // Not swallowed: the error goes on to the central report.
        qCWarning(lcExport, "export of %s to %s failed: %s", qUtf8Printable(grid->objectName()), qUtf8Printable(path),
                  qUtf8Printable(platform::CurrentExceptionText()));
        throw;
    }
    qCInfo(lcExport, "exported %s to %s", qUtf8Printable(grid->objectName()), qUtf8Printable(path));
}
