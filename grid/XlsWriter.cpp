#include "grid/XlsWriter.h"

#include "platform/WriteFailure.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

namespace grid {

namespace {

struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GsfPtr = std::unique_ptr<T, GObjectUnref>;

[[noreturn]] void Fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

QString GsfErrorText(GsfOutput* output)
{
    const GError* error = output ? gsf_output_error(output) : nullptr;
    if (error && error->message && *error->message)
        return QString::fromUtf8(error->message);
    return QStringLiteral("ошибка вывода");
}

// Wraps the workbook stream in an OLE2 compound file, as Excel expects it, written to sink.
// Returns an error text, empty on success.
QString PackCompoundFile(const QList<QByteArray>& workbook, GsfOutput* sink)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { gsf_init(); });

    GsfPtr<GsfOutfile> ole(gsf_outfile_msole_new(sink));
    if (!ole)
        return GsfErrorText(sink);
    GsfPtr<GsfOutput> stream(gsf_outfile_new_child(ole.get(), "Workbook", FALSE));
    if (!stream)
        return GsfErrorText(GSF_OUTPUT(ole.get()));

    for (const QByteArray& part : workbook) {
        if (!part.isEmpty()
            && !gsf_output_write(stream.get(), size_t(part.size()), reinterpret_cast<const guint8*>(part.constData())))
            return GsfErrorText(stream.get());
    }
    if (!gsf_output_close(stream.get()))
        return GsfErrorText(stream.get());
    if (!gsf_output_close(GSF_OUTPUT(ole.get())))
        return GsfErrorText(GSF_OUTPUT(ole.get()));
    return {};
}

// Says in Russian what failed and why, with the system's text on a second line. Called while
// the temporary file still exists, so that a full disk is still full.
QString WriteFailureText(const QString& path, const QString& systemText)
{
    return platform::DescribeWriteFailure(
        QStringLiteral("Не удалось записать файл \"%1\"").arg(QDir::toNativeSeparators(path)), path, systemText);
}

} // namespace

void WriteXls(const GridSnapshot& snapshot, const QString& path)
{
    const QList<QByteArray> workbook = BuildXlsWorkbook(snapshot);

    // QSaveFile writes "<name>.XXXXXX" in the target's folder and renames it over the target
    // on commit; on any failure the temporary file is removed and the target is untouched.
    QSaveFile out(path);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        Fail(WriteFailureText(path, out.errorString()));
    // The container goes straight into the temporary file through a stdio stream of its own.
    const int fd = ::dup(out.handle());
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        const QString text = WriteFailureText(path, QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        out.cancelWriting();
        Fail(text);
    }
    QString error;
    {
        GsfPtr<GsfOutput> sink(gsf_output_stdio_new_FILE(QFile::encodeName(path).constData(), file, FALSE));
        if (!sink) {
            ::fclose(file);
            error = GsfErrorText(nullptr);
        } else {
            error = PackCompoundFile(workbook, sink.get());
            // Closing the sink flushes and closes the stdio stream; disk-full shows up here.
            if (!gsf_output_is_closed(sink.get()) && !gsf_output_close(sink.get()) && error.isEmpty())
                error = GsfErrorText(sink.get());
        }
    }
    if (!error.isEmpty()) {
        const QString text = WriteFailureText(path, error);
        out.cancelWriting();
        Fail(text);
    }
    if (!out.commit())
        Fail(WriteFailureText(path, out.errorString()));
}

} // namespace grid
