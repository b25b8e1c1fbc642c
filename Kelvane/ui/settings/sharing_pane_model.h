#pragma once

#include "Kelvane/base/capture_values.h"
#include "Kelvane/clips/compression_settings.h"
#include "Kelvane/clips/retention_policy.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class AppModel;

// A one-click set of compression settings; its name is its identity.
struct CompressionPreset
{
    QString name;
    QString detail;
    QString symbol;
    CompressionSettings settings;
};

// What the Sharing pane shows and does: the compression presets and
// settings with the estimated size of a compressed clip, the clipboard
// switch, and the retention rule with the number of clips it would move to
// the Trash now. Every edit goes through the settings store. The estimate
// and the count are worked out once per change of what they depend on, so
// a redraw costs nothing. Main thread.
class SharingPaneModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)

    // One entry per preset: name, detail, symbol, selected.
    Q_PROPERTY(QVariantList presets READ presets NOTIFY compressionChanged FINAL)
    Q_PROPERTY(CompressionValues::CompressionMode mode READ mode WRITE setMode NOTIFY compressionChanged FINAL)
    Q_PROPERTY(QStringList modeLabels READ modeLabels CONSTANT FINAL)
    Q_PROPERTY(QString modeHelp READ modeHelp NOTIFY compressionChanged FINAL)
    Q_PROPERTY(bool compresses READ compresses NOTIFY compressionChanged FINAL)
    Q_PROPERTY(int targetMegabytes READ targetMegabytes NOTIFY compressionChanged FINAL)
    Q_PROPERTY(QString targetSizeLabel READ targetSizeLabel NOTIFY compressionChanged FINAL)
    Q_PROPERTY(bool canDecreaseTarget READ canDecreaseTarget NOTIFY compressionChanged FINAL)
    Q_PROPERTY(bool canIncreaseTarget READ canIncreaseTarget NOTIFY compressionChanged FINAL)
    Q_PROPERTY(int qualityPercent READ qualityPercent NOTIFY compressionChanged FINAL)
    Q_PROPERTY(QString qualityText READ qualityText NOTIFY compressionChanged FINAL)
    Q_PROPERTY(CaptureValues::VideoCodec codec READ codec WRITE setCodec NOTIFY compressionChanged FINAL)
    Q_PROPERTY(QStringList codecLabels READ codecLabels CONSTANT FINAL)
    Q_PROPERTY(QString codecHelp READ codecHelp NOTIFY compressionChanged FINAL)
    Q_PROPERTY(bool keepsOriginal READ keepsOriginal WRITE setKeepsOriginal NOTIFY compressionChanged FINAL)
    Q_PROPERTY(QString keepOriginalHelp READ keepOriginalHelp NOTIFY compressionChanged FINAL)
    Q_PROPERTY(QString estimatedSize READ estimatedSize NOTIFY estimateChanged FINAL)

    Q_PROPERTY(bool copiesToClipboard READ copiesToClipboard WRITE setCopiesToClipboard NOTIFY copiesToClipboardChanged FINAL)
    Q_PROPERTY(QString clipboardHelp READ clipboardHelp NOTIFY compressionChanged FINAL)

    Q_PROPERTY(RetentionValues::RetentionPolicy retention READ retention WRITE setRetention NOTIFY retentionChanged FINAL)
    Q_PROPERTY(QStringList retentionLabels READ retentionLabels CONSTANT FINAL)
    Q_PROPERTY(bool keepsFavorites READ keepsFavorites WRITE setKeepsFavorites NOTIFY retentionChanged FINAL)
    Q_PROPERTY(bool keepsNamed READ keepsNamed WRITE setKeepsNamed NOTIFY retentionChanged FINAL)
    Q_PROPERTY(bool retains READ retains NOTIFY retentionChanged FINAL)
    Q_PROPERTY(int expiringCount READ expiringCount NOTIFY expiringChanged FINAL)
    Q_PROPERTY(QString expiringText READ expiringText NOTIFY expiringChanged FINAL)
    Q_PROPERTY(QString expiringSymbol READ expiringSymbol NOTIFY expiringChanged FINAL)
    // The count is above zero: the line is a warning.
    Q_PROPERTY(bool expiringIsWarning READ expiringIsWarning NOTIFY expiringChanged FINAL)

public:
    // The estimate's capture bitrate while nothing is captured.
    static constexpr std::int64_t idleCaptureBitrate = 12'000'000;
    static constexpr int minimumTarget = 2;
    static constexpr int maximumTarget = 500;
    static constexpr int targetStep = 5;

    explicit SharingPaneModel(QObject *parent = nullptr);
    ~SharingPaneModel() override;

    static const std::vector<CompressionPreset> &compressionPresets();
    // The Recording pane shows the same words.
    Q_INVOKABLE static QString codecLabel(CaptureValues::VideoCodec codec);
    static QStringList modeLabels();
    static QStringList codecLabels();
    static QStringList retentionLabels();
    // The bytes of a compressed clip of the replay length, at the running
    // encoder's bitrate (none: idleCaptureBitrate).
    static std::int64_t estimatedBytes(const CompressionSettings &settings, int replaySeconds, std::optional<std::int64_t> captureBitrate);
    // The status line under the retention rule for a count.
    static QString expiringText(qsizetype count);

    AppModel *appModel() const { return m_model; }
    // Set once; the pane follows that model from then on.
    void setAppModel(AppModel *model);

    QVariantList presets() const;
    // The preset equal to the current settings in all five fields; -1: none.
    int selectedPreset() const;
    Q_INVOKABLE void applyPreset(int index);

    CompressionMode mode() const;
    void setMode(CompressionMode mode);
    QString modeHelp() const;
    bool compresses() const { return mode() != CompressionMode::none; }
    int targetMegabytes() const;
    QString targetSizeLabel() const;
    bool canDecreaseTarget() const;
    bool canIncreaseTarget() const;
    // The stepper: `steps` of 5 MB up (or down), kept within 2...500 MB.
    Q_INVOKABLE void stepTarget(int steps);
    int qualityPercent() const;
    QString qualityText() const;
    // The slider's value, rounded to a whole percent (halves away from zero).
    Q_INVOKABLE void setQualityFromSlider(double value);
    VideoCodec codec() const;
    void setCodec(VideoCodec codec);
    QString codecHelp() const;
    bool keepsOriginal() const;
    void setKeepsOriginal(bool value);
    QString keepOriginalHelp() const;
    std::int64_t estimatedBytes() const { return m_estimatedBytes; }
    QString estimatedSize() const;

    bool copiesToClipboard() const;
    void setCopiesToClipboard(bool value);
    QString clipboardHelp() const;

    RetentionPolicy retention() const;
    void setRetention(RetentionPolicy policy);
    bool keepsFavorites() const;
    void setKeepsFavorites(bool value);
    bool keepsNamed() const;
    void setKeepsNamed(bool value);
    bool retains() const { return retention() != RetentionPolicy::never; }
    int expiringCount() const { return m_expiringCount; }
    QString expiringText() const { return expiringText(m_expiringCount); }
    QString expiringSymbol() const;
    bool expiringIsWarning() const { return m_expiringCount > 0; }

Q_SIGNALS:
    void appModelChanged();
    void compressionChanged();
    void estimateChanged();
    void copiesToClipboardChanged();
    void retentionChanged();
    void expiringChanged();

private:
    void changeCompression(const std::function<void(CompressionSettings &)> &change);
    void updateEstimate();
    void updateExpiringCount();

    QPointer<AppModel> m_model;
    std::int64_t m_estimatedBytes = 0;
    int m_expiringCount = 0;
    QTimer m_nextExpiry; // counts again when the next clip crosses the line
};
