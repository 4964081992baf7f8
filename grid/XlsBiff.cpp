/*
 * Turns values into BIFF8 records: an id, a length and little-endian data. Records of varying size
 * are opened with beginRecord(), which leaves the length at 0, and closed with endRecord(), which
 * fills it in; cell records of known size are appended whole. For text, add() hands out the index
 * that a labelSst() cell holds, and write() puts the strings out in index order, so it has to run
 * after the last add().
 */
#include "grid/XlsBiff.h"

#include <QVector>

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace grid::xls {

namespace {

// Excel keeps at most this many characters in a cell.
constexpr qsizetype MaxCellText = 32767;

// A cell record in one append: record id, data length, row, column, cell format and the
// record's own value (none for BLANK).
template <class... Value>
void AppendCell(QByteArray& bytes, quint16 id, quint16 row, quint16 col, quint16 xf, Value... value)
{
    // The value is written at offset 10, so a second one would overwrite the first. An RK cell
    // takes 14 bytes and stores length 10, since the 4-byte record header is not counted.
    static_assert(sizeof...(Value) <= 1);
    char b[10 + (sizeof(Value) + ... + 0)];
    qToLittleEndian(id, b);
    qToLittleEndian(quint16(sizeof b - 4), b + 2);
    qToLittleEndian(row, b + 4);
    qToLittleEndian(col, b + 6);
    qToLittleEndian(xf, b + 8);
    (qToLittleEndian(value, b + 10), ...);
    bytes.append(b, sizeof b);
}

} // namespace

// dataStart must be what beginRecord() returned, because the length field is found two bytes
// before it. Data over the limit throws instead of being split; SharedStrings::write() does its
// own splitting.
void BiffBuffer::endRecord(qsizetype dataStart)
{
    const qsizetype length = size() - dataStart;
    if (length > MaxRecordData)
        throw std::logic_error("BIFF record longer than 8224 bytes");
    qToLittleEndian(quint16(length), bytes.data() + dataStart - 2);
}

bool IsCompressible(const QChar* s, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i].unicode() > 0xFF)
            return false;
    }
    return true;
}

// Compressed output keeps just the low byte of each character, so the caller must have checked the
// same n characters with IsCompressible().
void BiffBuffer::chars(const QChar* s, qsizetype n, bool compressed)
{
    const qsizetype at = size();
    bytes.resize(at + n * (compressed ? 1 : 2));
    char* out = bytes.data() + at;
    if (compressed) {
        for (qsizetype i = 0; i < n; ++i)
            out[i] = char(s[i].unicode());
    } else {
        for (qsizetype i = 0; i < n; ++i)
            qToLittleEndian(quint16(s[i].unicode()), out + 2 * i);
    }
}

void BiffBuffer::shortString(const QString& s)
{
    // The count has one byte, so longer text is cut to 255 characters. Only the kept part decides
    // on compression: a Cyrillic letter after it does not double the size.
    const qsizetype n = std::min<qsizetype>(s.size(), 255);
    const bool compressed = IsCompressible(s.constData(), n);
    u8(quint8(n));
    u8(compressed ? 0 : 1);
    chars(s.constData(), n, compressed);
}

void BiffBuffer::longString(const QString& s)
{
    const qsizetype n = std::min<qsizetype>(s.size(), 0xFFFF);
    const bool compressed = IsCompressible(s.constData(), n);
    u16(quint16(n));
    u8(compressed ? 0 : 1);
    chars(s.constData(), n, compressed);
}

void BiffBuffer::labelSst(quint16 row, quint16 col, quint16 xf, quint32 sst)
{
    AppendCell(bytes, rec::LabelSst, row, col, xf, sst);
}

void BiffBuffer::number(quint16 row, quint16 col, quint16 xf, double value)
{
    AppendCell(bytes, rec::Number, row, col, xf, std::bit_cast<quint64>(value));
}

void BiffBuffer::blank(quint16 row, quint16 col, quint16 xf)
{
    AppendCell(bytes, rec::Blank, row, col, xf);
}

void BiffBuffer::rk(quint16 row, quint16 col, quint16 xf, quint32 rk)
{
    AppendCell(bytes, rec::Rk, row, col, xf, rk);
}

bool EncodeRk(double value, quint32& rk)
{
    constexpr double Limit = 1 << 29; // 30-bit signed integers
    auto integer = [&](double v, quint32 flags) {
        // The range is checked before the cast to qint32 and leaves the two top bits free for the
        // shift.
        if (v < -Limit || v >= Limit || v != std::floor(v))
            return false;
        rk = (quint32(qint32(v)) << 2) | 2 | flags;
        return true;
    };
    auto truncated = [&](double v, quint32 flags) {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        // The low 34 bits of the double must be zero, as RK keeps the upper 30 and uses the two
        // below them for flags.
        if (bits & 0x3FFFFFFFFull)
            return false;
        rk = quint32(bits >> 32) | flags;
        return true;
    };
    if (integer(value, 0) || truncated(value, 0))
        return true;
    // Hundredths, as amounts mostly are; only when dividing by 100 gives the value back.
    const double hundred = value * 100.0;
    if (integer(hundred, 1) && double(qint32(hundred)) / 100.0 == value)
        return true;
    if (truncated(hundred, 1)) {
        double back;
        // The flags are masked off to rebuild the double as a reader would, before testing that
        // dividing it by 100 restores value.
        const quint64 bits = quint64(rk & ~3u) << 32;
        std::memcpy(&back, &bits, sizeof back);
        if (back / 100.0 == value)
            return true;
    }
    return false;
}

// Also needed after the last cell, since add() leaves the current run unwritten. An empty run
// writes nothing.
void RkRun::flush(BiffBuffer& b)
{
    if (m_count == 0)
        return;
    if (m_count == 1) {
        b.rk(m_row, m_firstCol, m_cells[0].xf, m_cells[0].rk);
    } else {
        const qsizetype d = b.beginRecord(rec::MulRk);
        b.u16(m_row);
        b.u16(m_firstCol);
        for (int i = 0; i < m_count; ++i) {
            b.u16(m_cells[i].xf);
            b.u32(m_cells[i].rk);
        }
        b.u16(m_lastCol);
        b.endRecord(d);
    }
    m_count = 0;
}

quint32 SharedStrings::add(const QString& s)
{
    ++m_total;
    // Cut before the lookup, so that texts differing only beyond the limit share one entry.
    const QString& key = s.size() > MaxCellText ? s.left(MaxCellText) : s;
    auto it = m_index.constFind(key);
    if (it != m_index.constEnd())
        return it.value();
    const auto index = quint32(m_strings.size());
    m_index.insert(key, index);
    m_strings.append(key);
    return index;
}

void SharedStrings::write(BiffBuffer& b) const
{
    // EXTSST divides the table into at most 128 portions of at least 8 strings and records
    // where each portion starts, so that a reader can seek into a long table.
    const qsizetype count = m_strings.size();
    // Rounded up to keep within 128 portions: 2000 strings give 2127 / 128 = 16 per portion and
    // 125 portions.
    const qsizetype perPortion = std::max<qsizetype>(8, (count + 127) / 128);
    struct Portion
    {
        quint32 streamPos;
        quint16 recordOffset; // from the start of the record header holding the string
    };
    QVector<Portion> portions;
    portions.reserve(count / perPortion + 1);

    qsizetype header = b.size();
    qsizetype data = b.beginRecord(rec::Sst);
    b.u32(m_total);
    b.u32(quint32(count));
    auto room = [&] { return MaxRecordData - (b.size() - data); };
    auto continueRecord = [&] {
        b.endRecord(data);
        header = b.size();
        data = b.beginRecord(rec::Continue);
    };

    for (qsizetype i = 0; i < count; ++i) {
        const QString& s = m_strings.at(i);
        const qsizetype n = s.size();
        const bool compressed = IsCompressible(s.constData(), n);
        const int charSize = compressed ? 1 : 2;
        // A string's header and its first character never straddle two records.
        if (room() < 3 + (n > 0 ? charSize : 0))
            continueRecord();
        // Noted after a possible continueRecord(), or the position would point into the record
        // just closed. The first string is at offset 12: 4 bytes of record header and two 4-byte
        // counts.
        if (i % perPortion == 0)
            portions.append({quint32(b.size()), quint16(b.size() - header)});
        b.u16(quint16(n));
        b.u8(compressed ? 0 : 1);
        qsizetype done = 0;
        for (;;) {
            // Rounds down to whole characters: a fresh CONTINUE record has 8223 bytes left after
            // the option byte, which hold 4111 two-byte characters and leave one byte unused.
            const qsizetype fit = std::min(n - done, room() / charSize);
            b.chars(s.constData() + done, fit, compressed);
            done += fit;
            if (done == n)
                break;
            // The rest of the characters go on in a CONTINUE record that starts with the
            // string's option byte again.
            continueRecord();
            b.u8(compressed ? 0 : 1);
        }
    }
    b.endRecord(data);

    data = b.beginRecord(rec::ExtSst);
    b.u16(quint16(perPortion));
    for (const Portion& p : portions) {
        b.u32(p.streamPos);
        b.u16(p.recordOffset);
        b.u16(0);
    }
    b.endRecord(data);
}

} // namespace grid::xls
