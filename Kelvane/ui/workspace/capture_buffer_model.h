#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppModel;

// What the capture page's buffer card shows: the bar's share (the page's
// `fill`, held to 0...1), the buffered time against the replay length, and
// how to save a replay with the keyboard. Follows the statistics, the
// replay length and the hotkeys. Main thread. (Not final: QML derives from it.)
class CaptureBufferModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    // The page's ratio of buffered time to the replay length.
    Q_PROPERTY(double fill READ fill WRITE setFill NOTIFY fillChanged FINAL)
    Q_PROPERTY(double progress READ progress NOTIFY fillChanged FINAL)
    Q_PROPERTY(QString eyebrowText READ eyebrowText CONSTANT FINAL)
    Q_PROPERTY(QString bufferedText READ bufferedText NOTIFY textsChanged FINAL)
    Q_PROPERTY(QString lengthText READ lengthText NOTIFY textsChanged FINAL)
    Q_PROPERTY(QString saveHint READ saveHint NOTIFY textsChanged FINAL)

public:
    explicit CaptureBufferModel(QObject *parent = nullptr);
    ~CaptureBufferModel() override;

    AppModel *appModel() const { return m_model; }
    // Set once; the card follows that model from then on.
    void setAppModel(AppModel *model);

    double fill() const { return m_fill; }
    void setFill(double value);
    // 0 for a fill that is no number; within 0...1 otherwise.
    double progress() const { return progress(m_fill); }
    static double progress(double fill);

    static QString eyebrowText() { return QStringLiteral("Replay buffer"); }
    QString bufferedText() const { return m_texts.buffered; }
    QString lengthText() const { return m_texts.length; }
    QString saveHint() const { return m_texts.hint; }

Q_SIGNALS:
    void appModelChanged();
    void fillChanged();
    void textsChanged();

private:
    struct Texts
    {
        QString buffered;
        QString length;
        QString hint;
        bool operator==(const Texts &) const = default;
    };

    void update();

    QPointer<AppModel> m_model;
    double m_fill = 0;
    Texts m_texts;
};
