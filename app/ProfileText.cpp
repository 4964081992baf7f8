/*
 * Edits INI text as raw bytes with an index of its lines. parse() detects the encoding and records
 * byte offsets, names and values in m_lines; find() searches that index for the reading and
 * changing methods. setValue() and remove() splice m_bytes at the recorded offsets and parse
 * again, because every later offset may have moved. LoadProfileFile() and ChangeProfileFile()
 * connect this to files, the latter by reading, changing and replacing in one go.
 */
#include "app/ProfileText.h"

#include "platform/WriteFailure.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <stdexcept>

namespace {

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The value as the profile functions hand it out: blanks at both ends removed, then one pair
// of matching enclosing quotes.
QString cleanValue(QStringView raw)
{
    QStringView v = raw.trimmed();
    // The size check keeps a lone quote character as it is. Only one pair goes: ""x"" becomes "x"
    // with its inner quotes left.
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')))
        v = v.mid(1, v.size() - 2);
    return v.toString();
}

void requireOneLine(QStringView text, const char* what)
{
    // A NUL character is refused along with the line breaks.
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0)))
        throw std::invalid_argument(std::string("a settings ") + what + " cannot hold a line break");
}

void requireName(QStringView name, QChar forbidden, const char* what)
{
    requireOneLine(name, what);
    // Blanks at the ends are refused because parse() trims names: such a name would not be found
    // again, and each setValue() would add another line.
    if (name.trimmed().isEmpty() || name.trimmed().size() != name.size() || name.contains(forbidden))
        throw std::invalid_argument(std::string("invalid settings ") + what + " name");
}

} // namespace

ProfileText::ProfileText(QByteArray bytes) : m_bytes(std::move(bytes))
{
    parse();
}

// Reads one code unit; for UTF-16 the byte at offset + 1 must exist as well. Comparing units
// instead of bytes matters: the UTF-16LE bytes 3D 04 are the letter 0x043D, although the first
// byte alone looks like "=".
qsizetype ProfileText::unitAt(qsizetype offset) const
{
    const auto byte = [this](qsizetype i) { return qsizetype(static_cast<unsigned char>(m_bytes.at(i))); };
    switch (m_encoding) {
    case Encoding::Utf8:
        return byte(offset);
    case Encoding::Utf16LE:
        return byte(offset) | (byte(offset + 1) << 8);
    case Encoding::Utf16BE:
        return (byte(offset) << 8) | byte(offset + 1);
    }
    return 0;
}

QString ProfileText::decode(qsizetype begin, qsizetype end) const
{
    const QStringConverter::Encoding e = m_encoding == Encoding::Utf8      ? QStringConverter::Utf8
                                         : m_encoding == Encoding::Utf16LE ? QStringConverter::Utf16LE
                                                                           : QStringConverter::Utf16BE;
    QStringDecoder decoder(e, QStringConverter::Flag::Stateless);
    return decoder(QByteArrayView(m_bytes).sliced(begin, end - begin));
}

QByteArray ProfileText::encode(const QString& text) const
{
    const QStringConverter::Encoding e = m_encoding == Encoding::Utf8      ? QStringConverter::Utf8
                                         : m_encoding == Encoding::Utf16LE ? QStringConverter::Utf16LE
                                                                           : QStringConverter::Utf16BE;
    // No byte order mark is written without the WriteBom flag, so the result can be inserted in
    // the middle of the text.
    QStringEncoder encoder(e, QStringConverter::Flag::Stateless);
    return encoder(text);
}

// Returns bytes already in the text's encoding, ready to be joined to encoded text: "\r\n" in
// UTF-16LE is 0D 00 0A 00.
QByteArray ProfileText::lineEnding() const
{
    // The text's own line ending (its first one), else the platform's.
    for (const Line& line : m_lines)
        if (line.end > line.contentEnd)
            return m_bytes.mid(line.contentEnd, line.end - line.contentEnd);
#ifdef Q_OS_WIN
    return encode(QStringLiteral("\r\n"));
#else
    return encode(QStringLiteral("\n"));
#endif
}

// Rebuilds the whole index from m_bytes; must run after every change to them, before any offset is
// used again.
void ProfileText::parse()
{
    m_lines.clear();
    if (m_bytes.startsWith("\xEF\xBB\xBF")) {
        m_encoding = Encoding::Utf8;
        m_bomSize = 3;
    } else if (m_bytes.startsWith("\xFF\xFE")) {
        m_encoding = Encoding::Utf16LE;
        m_bomSize = 2;
    } else if (m_bytes.startsWith("\xFE\xFF")) {
        m_encoding = Encoding::Utf16BE;
        m_bomSize = 2;
    } else {
        m_encoding = Encoding::Utf8;
        m_bomSize = 0;
    }
    const qsizetype unit = m_encoding == Encoding::Utf8 ? 1 : 2;
    const qsizetype size = m_bytes.size();

    // Starting behind the byte order mark keeps it out of the first line's name and out of reach
    // of edits.
    qsizetype begin = m_bomSize;
    while (begin < size) {
        Line line;
        line.begin = begin;
        qsizetype i = begin;
        while (i + unit <= size && unitAt(i) != '\n')
            i += unit;
        if (i + unit <= size) { // a line ending: "\n", or "\r\n"
            line.end = i + unit;
            // For "a=1\r\n" at offset 0 the loop stops at i = 4, giving contentEnd 3 and end 5.
            // The comparison with begin keeps the look-back inside this line.
            line.contentEnd = (i - unit >= begin && unitAt(i - unit) == '\r') ? i - unit : i;
        } else { // the last line, without an ending (an odd trailing byte stays in it)
            line.end = line.contentEnd = size;
        }

        const QString text = decode(line.begin, line.contentEnd);
        const QStringView trimmed = QStringView(text).trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            line.kind = Kind::Section;
            const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
            // Without a closing bracket the rest of the line is the name; text after the bracket
            // is ignored.
            line.name = (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed().toString();
        } else if (!trimmed.startsWith(QLatin1Char(';')) && text.contains(QLatin1Char('='))) {
            line.kind = Kind::Key;
            const qsizetype eq = text.indexOf(QLatin1Char('='));
            line.name = QStringView(text).left(eq).trimmed().toString();
            line.value = cleanValue(QStringView(text).mid(eq + 1));
            // The same place in bytes: "=" and blanks are single units in every encoding here.
            qsizetype at = line.begin;
            // The index in the decoded text cannot be used, since a Cyrillic letter is one unit
            // there but two bytes in UTF-8.
            while (at < line.contentEnd && unitAt(at) != '=')
                at += unit;
            at += unit;
            while (at < line.contentEnd && (unitAt(at) == ' ' || unitAt(at) == '\t'))
                at += unit;
            // In "Key = 5" the "=" is byte 4 and the value starts at byte 6. An opening quote
            // counts as part of the value here, so replacing the value replaces its quotes too.
            // For an empty value this equals contentEnd.
            line.valueBegin = at;
        }
        m_lines << line;
        begin = line.end;
    }
}

// Looks only between the first matching header and the next header of any name, so a later section
// of the same name is not seen, nor are keys above the first header. Of duplicate keys the first
// wins, while lastKey moves on to the last key line of any name.
ProfileText::Found ProfileText::find(QStringView section, QStringView key) const
{
    Found found;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines.at(i);
        if (found.header < 0) {
            if (line.kind == Kind::Section && sameName(line.name, section))
                found.header = i;
            continue;
        }
        if (line.kind == Kind::Section)
            break;
        if (line.kind == Kind::Key) {
            found.lastKey = i;
            if (found.key < 0 && sameName(line.name, key))
                found.key = i;
        }
    }
    return found;
}

std::optional<QString> ProfileText::value(QStringView section, QStringView key) const
{
    const Found found = find(section, key);
    if (found.key < 0)
        return std::nullopt;
    return m_lines.at(found.key).value;
}

QList<QPair<QString, QString>> ProfileText::section(QStringView section) const
{
    QList<QPair<QString, QString>> keys;
    // Only the header index of this result is used; the keys are collected below.
    const Found found = find(section, {});
    if (found.header < 0)
        return keys;
    for (qsizetype i = found.header + 1; i < m_lines.size() && m_lines.at(i).kind != Kind::Section; ++i) {
        const Line& line = m_lines.at(i);
        if (line.kind != Kind::Key)
            continue;
        const bool seen = std::any_of(keys.cbegin(), keys.cend(),
                                      [&](const auto& k) { return sameName(k.first, line.name); });
        if (!seen)
            keys.append({line.name, line.value});
    }
    return keys;
}

void ProfileText::setValue(QStringView section, QStringView key, const QString& value)
{
    // All checks come before the first change, so a throw leaves the text as it was.
    requireName(section, QLatin1Char(']'), "section");
    requireName(key, QLatin1Char('='), "key");
    requireOneLine(value, "value");

    const Found found = find(section, key);
    if (found.key >= 0) {
        const Line& line = m_lines.at(found.key);
        // Keeps everything up to the value as well as the line ending: setting "Key = 5" to 7
        // gives "Key = 7".
        m_bytes.replace(line.valueBegin, line.contentEnd - line.valueBegin, encode(value));
    } else {
        const QByteArray eol = lineEnding();
        const QByteArray keyLine = encode(key.toString() + QLatin1Char('=') + value);
        if (found.header >= 0) {
            // After the section's last key (or its header), so that comments and blank lines
            // that lead into the next section stay where they are.
            const Line& after = m_lines.at(found.lastKey >= 0 ? found.lastKey : found.header);
            // A last line without an ending needs one in front of the new key instead of behind
            // it: "[A]\nx=1" with y=2 added becomes "[A]\nx=1\ny=2".
            if (after.end > after.contentEnd)
                m_bytes.insert(after.end, keyLine + eol);
            else
                m_bytes.insert(after.end, eol + keyLine);
        } else {
            // Adding y=2 in a new section B to "[A]\nx=1" first ends the open line, then adds a
            // blank one: "[A]\nx=1\n\n[B]\ny=2\n". If the last line is blank already, no further
            // blank line is added.
            QByteArray add;
            if (!m_lines.isEmpty()) {
                const Line& last = m_lines.constLast();
                if (last.end == last.contentEnd)
                    add += eol;
                if (!decode(last.begin, last.contentEnd).trimmed().isEmpty())
                    add += eol; // a blank line between sections
            }
            add += encode(QLatin1Char('[') + section.toString() + QLatin1Char(']')) + eol + keyLine + eol;
            m_bytes += add;
        }
    }
    parse();
}

void ProfileText::remove(QStringView section, QStringView key)
{
    const Found found = find(section, key);
    if (found.key < 0)
        return;
    const Line& line = m_lines.at(found.key);
    // The line ending goes too, so no empty line remains. If the key was listed twice, the second
    // entry is now the one found.
    m_bytes.remove(line.begin, line.end - line.begin);
    parse();
}

ProfileText LoadProfileFile(const QString& path)
{
    QFile file(path);
    // The caller cannot tell an unreadable file from an empty one, which is why
    // ChangeProfileFile() does its own reading.
    if (!file.open(QIODevice::ReadOnly))
        return ProfileText();
    return ProfileText(file.readAll());
}

void ChangeProfileFile(const QString& path, const QString& what, const std::function<void(ProfileText&)>& change)
{
    auto fail = [&](const QString& systemText) {
        throw std::runtime_error(platform::DescribeWriteFailure(what, path, systemText).toStdString());
    };
    ProfileText text;
    if (QFileInfo::exists(path) && !QFileInfo(path).isDir()) {
        // A file that exists but cannot be read must not be replaced by a file of one key.
        QFile existing(path);
        if (!existing.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                (what + QStringLiteral(": файл недоступен для чтения.\n") + existing.errorString()).toStdString());
        text = ProfileText(existing.readAll());
    }
    // Runs before the target is opened for writing, so an exception from change leaves the file
    // untouched.
    change(text);

    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    // Unbuffered, so that a failed write (a full disk) is seen by the write itself: QSaveFile
    // renames its temporary file over the target even when only the final flush failed.
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    // A short write counts as a failure, and commit() is then skipped, so the temporary file does
    // not replace the target.
    ok = ok && file.write(text.bytes()) == text.bytes().size();
    ok = ok && file.commit();
    if (!ok) {
        // Taken before cancelWriting(), which sets an error text of its own.
        const QString systemText = file.errorString();
        file.cancelWriting();
        fail(systemText);
    }
}
