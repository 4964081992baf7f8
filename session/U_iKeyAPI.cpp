#include "session/U_iKeyAPI.h"

#include "platform/SharedLibrary.h"

#include <QLibrary>

namespace {

// Each export takes nothing and returns one quarter of the serial.
using TokenWordFunction = quint16 (*)();

const char* const TokenExports[4] = {"iKEY_SN1", "iKEY_SN2", "iKEY_SN3", "iKEY_SN4"};

} // namespace

bool ReadTokenWords(quint16& word1, quint16& word2, quint16& word3, quint16& word4)
{
    QLibrary library;
    if (!platform::LoadSharedLibrary(platform::SharedLibraryFileName(QStringLiteral("Mirtal_DLL")), library))
        return false;

    // All four are looked up before any is called: a library without one of them gives no
    // serial at all rather than a half-read one, and nothing is ever called through null.
    TokenWordFunction functions[4];
    for (int i = 0; i < 4; ++i) {
        functions[i] = reinterpret_cast<TokenWordFunction>(library.resolve(TokenExports[i]));
        if (!functions[i])
            return false;
    }
    word1 = functions[0]();
    word2 = functions[1]();
    word3 = functions[2]();
    word4 = functions[3]();
    return true;
}

QString FormatTokenWord(quint16 word)
{
    return QStringLiteral("%1").arg(uint(word), 4, 16, QLatin1Char('0')).toUpper().trimmed();
}

QString GetTokenSerial()
{
    QString serial = DefaultTokenSerial;
    quint16 w1 = 0, w2 = 0, w3 = 0, w4 = 0;
    if (ReadTokenWords(w1, w2, w3, w4))
        serial = FormatTokenWord(w1) + QLatin1Char('-') + FormatTokenWord(w2) + QLatin1Char('-') + FormatTokenWord(w3)
                 + QLatin1Char('-') + FormatTokenWord(w4);
    return serial;
}
