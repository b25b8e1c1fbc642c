#pragma once

#include "Kelvane/capture/capture_target.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <functional>
#include <vector>

class AppModel;
class WorkspaceVisibilityObserver;

// The workspace capture page: its heading and status line, the buffer's
// fill, the layout for the page's width, the statistics consumer it
// registers while its window is seen, and the capture-source picker (the
// list of sources, its refresh, the entry shown as picked and what a pick
// does). One per page instance; everything the page's views show or decide
// is here, the views only bind.
//
// Main thread. The source list is read on a worker (the provider waits on
// the X server) and applied back here; a page gone meanwhile is not touched.
class CapturePageModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_MOC_INCLUDE("workspace_visibility_observer.h")
    // Reports of this observer start and end the statistics consumer.
    Q_PROPERTY(WorkspaceVisibilityObserver *observer READ observer WRITE setObserver NOTIFY observerChanged FINAL)
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT FINAL)
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY statusChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged FINAL)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY statusChanged FINAL)
    Q_PROPERTY(bool statusIsFailure READ statusIsFailure NOTIFY statusChanged FINAL)
    Q_PROPERTY(double fill READ fill NOTIFY fillChanged FINAL)
    // The width the page offers its content (before its padding).
    Q_PROPERTY(double pageWidth READ pageWidth WRITE setPageWidth NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool isTwoColumn READ isTwoColumn NOTIFY layoutChanged FINAL)
    Q_PROPERTY(int spacing READ spacing NOTIFY layoutChanged FINAL)
    Q_PROPERTY(int sideColumnWidth READ sideColumnWidth CONSTANT FINAL)
    // The cards' widths for the layout in force: the hero and the profile
    // card in the first row, the buffer and recent-clips cards in the second.
    Q_PROPERTY(double heroWidth READ heroWidth NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double profileWidth READ profileWidth NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double lowerCardWidth READ lowerCardWidth NOTIFY layoutChanged FINAL)
    Q_PROPERTY(int pagePadding READ pagePadding CONSTANT FINAL)
    Q_PROPERTY(QString statisticsConsumer READ statisticsConsumer CONSTANT FINAL)
    // The picker.
    Q_PROPERTY(QString selectedID READ selectedID NOTIFY selectionChanged FINAL)
    Q_PROPERTY(QStringList entryTitles READ entryTitles NOTIFY entriesChanged FINAL)
    Q_PROPERTY(QStringList entryIDs READ entryIDs NOTIFY entriesChanged FINAL)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged FINAL)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY refreshChanged FINAL)
    Q_PROPERTY(QString targetError READ targetError NOTIFY refreshChanged FINAL)
    Q_PROPERTY(bool hasTargetError READ hasTargetError NOTIFY refreshChanged FINAL)
    Q_PROPERTY(bool isCaptureActive READ isCaptureActive NOTIFY captureChanged FINAL)
    Q_PROPERTY(bool pickerEnabled READ pickerEnabled NOTIFY controlsChanged FINAL)
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY controlsChanged FINAL)
    Q_PROPERTY(QString sourceEyebrow READ sourceEyebrow CONSTANT FINAL)
    Q_PROPERTY(QString pickerLabel READ pickerLabel CONSTANT FINAL)
    Q_PROPERTY(QString refreshHelp READ refreshHelp CONSTANT FINAL)
    Q_PROPERTY(QString refreshingText READ refreshingText CONSTANT FINAL)

public:
    // The sources on offer, or the text of why they could not be listed.
    // Runs on a worker thread, so it must be safe there.
    using TargetList = std::function<std::expected<std::vector<CaptureTargetChoice>, QString>()>;

    // The layout turns to two columns at this page width.
    static constexpr double twoColumnWidth = 900;

    explicit CapturePageModel(QObject *parent = nullptr);
    // Ends the statistics consumer, whatever the last report was.
    ~CapturePageModel() override;

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    WorkspaceVisibilityObserver *observer() const;
    void setObserver(WorkspaceVisibilityObserver *observer);

    // Tests put their own in; the default asks the X server.
    void setTargetList(TargetList list) { m_targetList = std::move(list); }

    static QString title() { return QStringLiteral("Capture"); }
    static QString subtitle() { return QStringLiteral("Choose a game or window, then start buffering."); }
    bool hasStatus() const;
    QString statusText() const;
    QString statusSymbol() const;
    bool statusIsFailure() const;

    // Buffered seconds over the replay length, held to 0…1.
    double fill() const;
    static double fill(double bufferedSeconds, double replaySeconds);

    double pageWidth() const { return m_pageWidth; }
    void setPageWidth(double width);
    bool isTwoColumn() const { return m_pageWidth >= twoColumnWidth; }
    int spacing() const;
    static int sideColumnWidth() { return 285; }
    double heroWidth() const;
    double profileWidth() const;
    double lowerCardWidth() const;
    static int pagePadding() { return 30; }

    // A random UUID of this page instance, so pages register apart.
    QString statisticsConsumer() const { return m_consumer; }
    // Registers the consumer while `visible`, else ends it.
    Q_INVOKABLE void updateStatistics(bool visible);
    // The page was shown: the picker takes the model's selected target.
    Q_INVOKABLE void appear();
    // The page went: the consumer ends.
    Q_INVOKABLE void disappear();

    QString selectedID() const { return m_selectedID; }
    const std::vector<CaptureTargetChoice> &targets() const { return m_targets; }
    QStringList entryTitles() const;
    QStringList entryIDs() const;
    int selectedIndex() const;
    bool isRefreshing() const { return m_isRefreshing; }
    QString targetError() const { return m_targetError; }
    bool hasTargetError() const { return !m_targetError.isEmpty(); }
    bool isCaptureActive() const;
    bool pickerEnabled() const { return !isCaptureActive(); }
    bool refreshEnabled() const { return !m_isRefreshing && !isCaptureActive(); }

    static QString sourceEyebrow() { return QStringLiteral("Capture source"); }
    static QString pickerLabel() { return QStringLiteral("Capture source"); }
    static QString refreshHelp() { return QStringLiteral("Refresh capture sources"); }
    static QString refreshingText() { return QStringLiteral("Refreshing available windows\u2026"); }
    static QString automaticTitle() { return QStringLiteral("Automatic \u00B7 game detection / capture mode"); }
    static QString unavailableTitle() { return QStringLiteral("Selected target unavailable"); }

    // Lists the sources again unless a refresh runs (then it is dropped).
    Q_INVOKABLE void refreshTargets();
    // Applies a picked identifier: the automatic choice or a listed source;
    // anything else (the unavailable entry, a stale value) does nothing.
    Q_INVOKABLE void pick(const QString &id);
    Q_INVOKABLE void pickIndex(int index);

Q_SIGNALS:
    void appModelChanged();
    void observerChanged();
    void statusChanged();
    void fillChanged();
    void layoutChanged();
    void selectionChanged();
    void entriesChanged();
    void refreshChanged();
    void captureChanged();
    void controlsChanged();
    // Each refresh's outcome, once applied.
    void refreshFinished();

private:
    bool listsSelection() const;
    // The page's width inside its padding.
    double contentWidth() const;
    void setSelectedID(const QString &id);

    QPointer<AppModel> m_model;
    QPointer<WorkspaceVisibilityObserver> m_observer;
    TargetList m_targetList;
    QString m_consumer;
    double m_pageWidth = 0;
    QString m_selectedID = automaticCaptureChoice;
    std::vector<CaptureTargetChoice> m_targets;
    bool m_isRefreshing = false;
    QString m_targetError;
};
