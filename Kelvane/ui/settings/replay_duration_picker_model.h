#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The replay-length picker's texts and rules for the length it is given:
// the length in words, the preset chips and which one is current, and what
// a chip or a slider position sets. It holds no setting; the picker hands
// each chosen length back through its binding. Main thread.
class ReplayDurationPickerModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged FINAL)
    Q_PROPERTY(QString label READ label NOTIFY durationChanged FINAL)
    Q_PROPERTY(int selectedPreset READ selectedPreset NOTIFY durationChanged FINAL)
    Q_PROPERTY(QStringList presetTitles READ presetTitles CONSTANT FINAL)
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString scaleStart READ scaleStart CONSTANT FINAL)
    Q_PROPERTY(QString scaleEnd READ scaleEnd CONSTANT FINAL)
    Q_PROPERTY(int minimum READ minimum CONSTANT FINAL)
    Q_PROPERTY(int maximum READ maximum CONSTANT FINAL)
    Q_PROPERTY(int step READ step CONSTANT FINAL)

public:
    static constexpr int minimumSeconds = 15;
    static constexpr int maximumSeconds = 600;
    static constexpr int stepSeconds = 5;

    explicit ReplayDurationPickerModel(QObject *parent = nullptr);

    int duration() const { return m_duration; }
    void setDuration(int seconds);

    QString label() const;
    // The index of the preset equal to the length; -1 when it is none.
    int selectedPreset() const;
    static QStringList presetTitles();
    static QString title() { return QStringLiteral("Replay length"); }
    static QString scaleStart() { return QStringLiteral("15s"); }
    static QString scaleEnd() { return QStringLiteral("10m"); }
    static int minimum() { return minimumSeconds; }
    static int maximum() { return maximumSeconds; }
    static int step() { return stepSeconds; }

    // The length a slider position stands for: rounded half away from zero,
    // kept within 15...600 (a value that is no number gives the minimum).
    Q_INVOKABLE static int sliderSeconds(double value);
    // The length of a preset chip; the current length for no chip.
    Q_INVOKABLE int presetSeconds(int index) const;

Q_SIGNALS:
    void durationChanged();

private:
    int m_duration = 60;
};
