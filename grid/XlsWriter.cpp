#include "grid/XlsWriter.h"

#include <QDir>
#include <QSaveFile>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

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
    const GError* error = gsf_output_error(output);
    return error && error->message ? QString::fromUtf8(error->message) : QString();
}

// Wraps the workbook stream in an OLE2 compound file, as Excel expects it.
QByteArray PackCompoundFile(const QByteArray& workbook)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { gsf_init(); });

    GsfPtr<GsfOutput> sink(gsf_output_memory_new());
    GsfPtr<GsfOutfile> ole(gsf_outfile_msole_new(sink.get()));
    if (!ole)
        Fail(QStringLiteral("Не удалось создать контейнер файла Excel."));
    GsfPtr<GsfOutput> stream(gsf_outfile_new_child(ole.get(), "Workbook", FALSE));
    if (!stream)
        Fail(QStringLiteral("Не удалось создать поток книги в файле Excel."));

    constexpr qsizetype Chunk = 4 << 20;
    for (qsizetype at = 0; at < workbook.size(); at += Chunk) {
        const qsizetype n = std::min(Chunk, workbook.size() - at);
        if (!gsf_output_write(stream.get(), size_t(n), reinterpret_cast<const guint8*>(workbook.constData() + at)))
            Fail(QStringLiteral("Не удалось сформировать файл Excel: %1").arg(GsfErrorText(stream.get())));
    }
    if (!gsf_output_close(stream.get()))
        Fail(QStringLiteral("Не удалось сформировать файл Excel: %1").arg(GsfErrorText(stream.get())));
    if (!gsf_output_close(GSF_OUTPUT(ole.get())))
        Fail(QStringLiteral("Не удалось сформировать файл Excel: %1").arg(GsfErrorText(GSF_OUTPUT(ole.get()))));

    const auto* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
    const gsf_off_t size = gsf_output_size(sink.get());
    if (!bytes || size <= 0)
        Fail(QStringLiteral("Не удалось сформировать файл Excel."));
    return QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size));
}

[[noreturn]] void FailWrite(const QString& path, const QString& reason)
{
    Fail(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(QDir::toNativeSeparators(path), reason));
}

} // namespace

void WriteXls(const GridSnapshot& snapshot, const QString& path)
{
    const QByteArray file = PackCompoundFile(BuildXlsWorkbook(snapshot));

    // QSaveFile writes "<name>.XXXXXX" in the target's folder and renames it over the target
    // on commit; on any failure the temporary file is removed and the target is untouched.
    QSaveFile out(path);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        FailWrite(path, out.errorString());
    if (out.write(file) != file.size()) {
        const QString reason = out.errorString();
        out.cancelWriting();
        FailWrite(path, reason);
    }
    if (!out.commit())
        FailWrite(path, out.errorString());
}

} // namespace grid
