#pragma once

#include <QByteArray>
#include <QObject>

class QSoundEffect;
class QTemporaryFile;

namespace live {

// The short sound of a notice: two soft sine tones generated here (no sound file shipped),
// played with Qt Multimedia's QSoundEffect. Nothing is loaded until the first sound is
// played, so a terminal with the sound off never opens an audio device.
class NoticeSound : public QObject
{
    Q_OBJECT
public:
    explicit NoticeSound(QObject* parent = nullptr);
    ~NoticeSound() override;

    void play();
    int playCount() const { return m_plays; }

    // The sound as a WAV file: 16-bit mono PCM at 22050 Hz, about 0.25 s.
    static QByteArray Wav();

private:
    QSoundEffect* m_effect = nullptr;
    QTemporaryFile* m_file = nullptr;
    int m_plays = 0;
};

} // namespace live
