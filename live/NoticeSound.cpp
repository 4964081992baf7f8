/*
 * Synthesizes the notice sound in memory and plays it from a temporary file, because the effect
 * takes its source as a file URL. The first successful play() writes the file and builds the
 * effect, and later calls reuse both. Both are children of this object, so the file stays on disk
 * while the effect may need it.
 */
#include "live/NoticeSound.h"

#include "platform/Log.h"

#include <QDir>
#include <QSoundEffect>
#include <QTemporaryFile>
#include <QUrl>
#include <QtEndian>
#include <cmath>

namespace live {

namespace {

constexpr int SampleRate = 22050;

void PutLE32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void PutLE16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

} // namespace

NoticeSound::NoticeSound(QObject* parent) : QObject(parent)
{}

NoticeSound::~NoticeSound() = default;

QByteArray NoticeSound::Wav()
{
    // Two tones (E6 then A6), each with a short attack and an exponential decay.
    const double tones[] = {1318.5, 1760.0};
    // 2646 samples, or 0.12 s a tone. The two tones make 10584 bytes, so the RIFF size below comes
    // to 10620.
    const int toneSamples = SampleRate * 12 / 100;
    QByteArray pcm;
    for (double frequency : tones) {
        for (int i = 0; i < toneSamples; ++i) {
            const double t = double(i) / SampleRate;
            // Climbs from 0 to 1 over about 110 samples (5 ms), which avoids a click at the start
            // of a tone.
            const double attack = qMin(1.0, i / (SampleRate * 0.005));
            const double envelope = attack * std::exp(-t * 18.0);
            const double sample = 0.35 * envelope * std::sin(2 * M_PI * frequency * t);
            // The peak stays below 0.35 * 32767, about 11468, so the narrowing to 16 bits cannot
            // overflow.
            PutLE16(pcm, quint16(qint16(std::lround(sample * 32767))));
        }
    }
    QByteArray wav("RIFF");
    PutLE32(wav, quint32(36 + pcm.size()));
    wav += "WAVEfmt ";
    PutLE32(wav, 16);
    PutLE16(wav, 1); // PCM
    PutLE16(wav, 1); // mono
    PutLE32(wav, SampleRate);
    PutLE32(wav, SampleRate * 2);
    PutLE16(wav, 2);
    PutLE16(wav, 16);
    wav += "data";
    PutLE32(wav, quint32(pcm.size()));
    wav += pcm;
    return wav;
}

void NoticeSound::play()
{
    ++m_plays;
    if (!m_effect) {
        m_file = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/vostrel-notice-XXXXXX.wav"), this);
        // Flushed because the effect reads the file by name. On failure m_effect stays null, so
        // the next call tries again.
        if (!m_file->open() || m_file->write(Wav()) < 0 || !m_file->flush()) {
            qCInfo(lcLive) << "notice sound: cannot write the sound file";
            return;
        }
        m_effect = new QSoundEffect(this);
        m_effect->setSource(QUrl::fromLocalFile(m_file->fileName()));
        m_effect->setVolume(0.6);
    }
    m_effect->play();
}

} // namespace live
