#pragma once

#include <QString>
#include <QtGlobal>

// Reader of the hardware token (iKEY1000) through the vendor's token library: the four
// 16-bit words of the attached token's serial and their text form "XXXX-XXXX-XXXX-XXXX".
// It keeps no state: every read loads the library (the module stays in the process once
// loaded) and calls its four exports again.

// The serial text when the token library cannot be read.
inline const QString DefaultTokenSerial = QStringLiteral("0000-0000-0000-0000");

// The token's serial as the server registers it; DefaultTokenSerial when the library cannot
// be loaded or lacks one of its exports. Never empty.
QString GetTokenSerial();

// Loads the token library and calls iKEY_SN1..iKEY_SN4 in this order. False, with the words
// untouched, when the library does not load or lacks any of the four exports (then none of
// them is called).
bool ReadTokenWords(quint16& word1, quint16& word2, quint16& word3, quint16& word4);

// Four upper-case hexadecimal digits with leading zeros: 0xA3F gives "0A3F".
QString FormatTokenWord(quint16 word);
