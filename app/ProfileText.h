#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>

// The text of a profile (INI) file, read and changed the way the classic profile functions
// do it: section and key names match without regard to case, a value is the text after the
// first "=" with blanks at both ends removed (and one pair of enclosing quotes), and a change
// touches only the one line it must. Every other byte (comments, other sections, their
// formatting, line endings, byte order mark and encoding) stays as it was. Files with a
// UTF-16 byte order mark are read and written as UTF-16; all others as UTF-8.
class ProfileText
{
public:
    explicit ProfileText(QByteArray bytes = {});

    // The value of key in the first section named section; nullopt when either is absent.
    std::optional<QString> value(QStringView section, QStringView key) const;
    // Every key of the first section named section with its value, in file order; a key
    // listed twice is given once, with its first value.
    QList<QPair<QString, QString>> section(QStringView section) const;

    // Replaces the key's value in place; adds the key at the end of its section, or the
    // section at the end of the text, when missing. Throws std::invalid_argument for a name
    // or value that cannot be written as one line (line breaks, "]" in a section name, "="
    // in a key name, an empty or blank name).
    void setValue(QStringView section, QStringView key, const QString& value);
    // Removes the key's line; nothing when the key is absent.
    void remove(QStringView section, QStringView key);

    const QByteArray& bytes() const { return m_bytes; }

private:
    enum class Encoding { Utf8, Utf16LE, Utf16BE };
    enum class Kind { Other, Section, Key };
    struct Line
    {
        qsizetype begin = 0;      // first byte of the line
        qsizetype contentEnd = 0; // first byte of the line ending (or the end of the text)
        qsizetype end = 0;        // first byte after the line ending
        Kind kind = Kind::Other;
        QString name;             // the section's or key's name
        qsizetype valueBegin = 0; // key lines: first byte of the value, after "=" and blanks
        QString value;
    };
    struct Found
    {
        qsizetype header = -1;  // index of the section's header line
        qsizetype lastKey = -1; // index of its last key line
        qsizetype key = -1;     // index of the key's line
    };

    void parse();
    Found find(QStringView section, QStringView key) const;
    qsizetype unitAt(qsizetype offset) const;
    QString decode(qsizetype begin, qsizetype end) const;
    QByteArray encode(const QString& text) const;
    QByteArray lineEnding() const;

    QByteArray m_bytes;
    Encoding m_encoding = Encoding::Utf8;
    qsizetype m_bomSize = 0;
    QList<Line> m_lines;
};

// The text of the profile file at path; empty when the file is absent or cannot be read.
ProfileText LoadProfileFile(const QString& path);
// Changes the profile file at path: reads it (a missing file is an empty text), applies change,
// and replaces the file through a temporary file in its folder that is renamed over it (written
// in place only when the folder takes no new file but the file itself may be written). A file
// that cannot be read, or is read-only, is left alone. Throws std::runtime_error with
// "<what>: <reason>." in Russian and the system's text on a second line.
void ChangeProfileFile(const QString& path, const QString& what, const std::function<void(ProfileText&)>& change);
