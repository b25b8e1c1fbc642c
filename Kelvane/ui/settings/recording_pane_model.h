#pragma once

#include "Kelvane/base/capture_values.h"
#include "Kelvane/capture/video_encoder.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>

class AppModel;

// What the Recording pane shows and writes: the capture settings' choices,
// their help texts, and what the current choices cost (the buffer's memory,
// a clip's size) with the encoder that actually runs while capturing. It
// writes the settings store at once and never touches capture itself.
// Values are worked out afresh at every read; the screen's size is read
// then too, not observed. Main thread.
class RecordingPaneModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(int replayDuration READ replayDuration WRITE setReplayDuration NOTIFY settingsChanged FINAL)
    Q_PROPERTY(int resolutionIndex READ resolutionIndex WRITE setResolutionIndex NOTIFY settingsChanged FINAL)
    Q_PROPERTY(int frameRateIndex READ frameRateIndex WRITE setFrameRateIndex NOTIFY settingsChanged FINAL)
    Q_PROPERTY(int codecIndex READ codecIndex WRITE setCodecIndex NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool capturesSystemAudio READ capturesSystemAudio WRITE setCapturesSystemAudio NOTIFY settingsChanged FINAL)
    Q_PROPERTY(QString codecHelp READ codecHelp NOTIFY settingsChanged FINAL)
    Q_PROPERTY(QString bufferMemoryText READ bufferMemoryText NOTIFY settingsChanged FINAL)
    Q_PROPERTY(QString estimatedClipSize READ estimatedClipSize NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool showsEncoding READ showsEncoding NOTIFY captureChanged FINAL)
    Q_PROPERTY(QString encodingText READ encodingText NOTIFY captureChanged FINAL)
    Q_PROPERTY(bool isSoftwareEncoding READ isSoftwareEncoding NOTIFY captureChanged FINAL)
    // Empty unless H.264 records below the chosen frame rate.
    Q_PROPERTY(QString frameRateNote READ frameRateNote NOTIFY frameRateNoteChanged FINAL)
    Q_PROPERTY(QStringList resolutionOptions READ resolutionOptions CONSTANT FINAL)
    Q_PROPERTY(QStringList frameRateOptions READ frameRateOptions CONSTANT FINAL)
    Q_PROPERTY(QStringList codecOptions READ codecOptions CONSTANT FINAL)
    Q_PROPERTY(QString resolutionTitle READ resolutionTitle CONSTANT FINAL)
    Q_PROPERTY(QString frameRateTitle READ frameRateTitle CONSTANT FINAL)
    Q_PROPERTY(QString codecTitle READ codecTitle CONSTANT FINAL)
    Q_PROPERTY(QString firstSectionFooter READ firstSectionFooter CONSTANT FINAL)
    Q_PROPERTY(QString systemAudioTitle READ systemAudioTitle CONSTANT FINAL)
    Q_PROPERTY(QString systemAudioHelp READ systemAudioHelp CONSTANT FINAL)
    Q_PROPERTY(QString impactHeader READ impactHeader CONSTANT FINAL)
    Q_PROPERTY(QString bufferMemoryTitle READ bufferMemoryTitle CONSTANT FINAL)
    Q_PROPERTY(QString clipSizeTitle READ clipSizeTitle CONSTANT FINAL)
    Q_PROPERTY(QString encodingTitle READ encodingTitle CONSTANT FINAL)

public:
    // What one audio source adds to the buffer each second: 48 kHz, two
    // channels of 32-bit float.
    static constexpr std::int64_t audioBytesPerSecond = 384'000;
    // The source of the estimate when no screen is known.
    static constexpr QSizeF fallbackScreen {1920, 1080};

    explicit RecordingPaneModel(QObject *parent = nullptr);
    ~RecordingPaneModel() override;

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);

    // The encoder configuration the current settings would give when the
    // screen is captured (for H.264 within its level: perhaps a lower rate).
    EncoderConfiguration configuration() const;
    // The replay buffer's expected size for the whole replay length, with
    // its audio sources.
    std::int64_t bufferBytes() const;
    // A clip of the whole replay length, video only.
    std::int64_t estimatedClipBytes() const;

    // The rules, for any values. A source without a positive size counts as
    // a 1920 × 1080 one, as when there is no screen.
    static EncoderConfiguration configuration(VideoResolution resolution, FrameRate frameRate, VideoCodec codec, QSizeF sourcePixels);
    static std::int64_t bufferBytes(std::int64_t bitrate, int seconds, int audioSources);
    static std::int64_t estimatedClipBytes(std::int64_t bitrate, int seconds);

    // The screen whose pixels the estimate assumes: the one of the window
    // with the keyboard focus, else the primary one, in device pixels; none
    // without a screen. Tests set their own (none: no screen).
    QSizeF screenPixels() const;
    void setScreenPixels(std::optional<QSizeF> size);

    int replayDuration() const;
    void setReplayDuration(int seconds);
    int resolutionIndex() const;
    void setResolutionIndex(int index);
    int frameRateIndex() const;
    void setFrameRateIndex(int index);
    int codecIndex() const;
    void setCodecIndex(int index);
    bool capturesSystemAudio() const;
    void setCapturesSystemAudio(bool value);

    QString codecHelp() const;
    QString bufferMemoryText() const;
    QString estimatedClipSize() const;
    bool showsEncoding() const;
    QString encodingText() const;
    bool isSoftwareEncoding() const;
    // While H.264 is chosen, or runs after a fallback, and its level holds
    // the chosen rate lower: the rate it records at, said.
    QString frameRateNote() const;

    static QStringList resolutionOptions();
    static QStringList frameRateOptions();
    static QStringList codecOptions();
    static QString codecLabel(VideoCodec codec);
    static QString resolutionTitle() { return QStringLiteral("Resolution"); }
    static QString frameRateTitle() { return QStringLiteral("Frame rate"); }
    static QString codecTitle() { return QStringLiteral("Codec"); }
    static QString firstSectionFooter();
    static QString systemAudioTitle() { return QStringLiteral("Capture system audio"); }
    static QString systemAudioHelp();
    static QString impactHeader() { return QStringLiteral("Impact"); }
    static QString bufferMemoryTitle() { return QStringLiteral("Memory used by the buffer"); }
    static QString clipSizeTitle() { return QStringLiteral("Approximate clip size"); }
    static QString encodingTitle() { return QStringLiteral("Encoding"); }

Q_SIGNALS:
    void appModelChanged();
    void settingsChanged();
    void captureChanged();
    void frameRateNoteChanged();

private:
    QPointer<AppModel> m_model;
    bool m_usesRealScreen = true;
    std::optional<QSizeF> m_screenPixels;
};
