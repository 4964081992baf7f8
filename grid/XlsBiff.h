#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <cstring>

// Byte-level pieces of the Excel 97-2003 (BIFF8) workbook stream: a record buffer and the
// shared string table. The layout of a workbook is decided in XlsWriter.cpp.
namespace grid::xls {

// The largest data part of one BIFF8 record; longer data continues in CONTINUE records.
constexpr int MaxRecordData = 8224;

namespace rec {
constexpr quint16 Bof = 0x0809, Eof = 0x000A, CodePage = 0x0042, Window1 = 0x003D, Date1904 = 0x0022, Font = 0x0031,
                  Format = 0x041E, Xf = 0x00E0, Style = 0x0293, Palette = 0x0092, BoundSheet = 0x0085, Sst = 0x00FC,
                  Continue = 0x003C, ExtSst = 0x00FF, Dimensions = 0x0200, ColInfo = 0x007D, LabelSst = 0x00FD,
                  Number = 0x0203, Blank = 0x0201, MergedCells = 0x00E5, Window2 = 0x023E, Pane = 0x0041, Rk = 0x027E,
                  MulRk = 0x00BD, Row = 0x0208;
}

// Little-endian record writer over one growing byte array.
class BiffBuffer
{
public:
    QByteArray bytes;

    qsizetype size() const { return bytes.size(); }

    void u8(quint8 v) { bytes.append(char(v)); }
    void u16(quint16 v)
    {
        char b[2];
        qToLittleEndian(v, b);
        bytes.append(b, 2);
    }
    void u32(quint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        bytes.append(b, 4);
    }
    void f64(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        char b[8];
        qToLittleEndian(bits, b);
        bytes.append(b, 8);
    }

    // Starts a record; returns where its data begins, for endRecord().
    qsizetype beginRecord(quint16 id)
    {
        u16(id);
        u16(0);
        return size();
    }
    void endRecord(qsizetype dataStart);

    void patchU32(qsizetype at, quint32 v) { qToLittleEndian(v, bytes.data() + at); }

    // XLUnicodeString with a 1-byte (short) or 2-byte character count.
    void shortString(const QString& s);
    void longString(const QString& s);
    // The characters only: one byte each when compressed, else UTF-16LE.
    void chars(const QChar* s, qsizetype n, bool compressed);

    // Cell records, written in one append each because a sheet holds up to a million.
    void labelSst(quint16 row, quint16 col, quint16 xf, quint32 sst);
    void number(quint16 row, quint16 col, quint16 xf, double value);
    void blank(quint16 row, quint16 col, quint16 xf);
    void rk(quint16 row, quint16 col, quint16 xf, quint32 rk);
};

// The 4-byte RK form of a number (an integer or the top 30 bits of a double, either
// possibly divided by 100), when it keeps the value exactly.
bool EncodeRk(double value, quint32& rk);

// Consecutive RK cells of one row, written as one MULRK record (or a single RK).
class RkRun
{
public:
    // Adds a cell; a cell not next to the run's last one ends the run first.
    void add(BiffBuffer& b, quint16 row, quint16 col, quint16 xf, quint32 rk)
    {
        if (m_count > 0 && (row != m_row || col != m_lastCol + 1 || m_count == MaxCells))
            flush(b);
        if (m_count == 0) {
            m_row = row;
            m_firstCol = col;
        }
        m_lastCol = col;
        m_cells[m_count++] = {xf, rk};
    }
    void flush(BiffBuffer& b);

private:
    static constexpr int MaxCells = 256;
    struct Cell
    {
        quint16 xf;
        quint32 rk;
    };
    Cell m_cells[MaxCells];
    int m_count = 0;
    quint16 m_row = 0, m_firstCol = 0, m_lastCol = 0;
};

// True when every character fits in one byte (Latin-1), so the string can be stored
// compressed.
bool IsCompressible(const QChar* s, qsizetype n);

// The workbook's shared string table (SST and EXTSST records).
class SharedStrings
{
public:
    // The index of s in the table, adding it if new; counts one more reference.
    quint32 add(const QString& s);
    qsizetype uniqueCount() const { return m_strings.size(); }
    // Writes SST (with CONTINUE records as needed) and EXTSST. buffer's offset 0 must be the
    // stream's first byte, because EXTSST holds absolute stream positions.
    void write(BiffBuffer& buffer) const;

private:
    QHash<QString, quint32> m_index;
    QStringList m_strings;
    quint32 m_total = 0;
};

} // namespace grid::xls
