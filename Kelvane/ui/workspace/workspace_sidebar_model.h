#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AppModel;

// What the workspace's sidebar shows and does beside the shell's pages: the
// brand block, the buffer's state, the two shortcut hints and the
// game-overlay button. Follows the model's capture state, status text and
// stored appearance and hotkeys; announces only real changes. Main thread.
class WorkspaceSidebarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_PROPERTY(QString brandTitle READ brandTitle CONSTANT FINAL)
    Q_PROPERTY(QString brandCaption READ brandCaption CONSTANT FINAL)
    Q_PROPERTY(QString listTitle READ listTitle CONSTANT FINAL)
    // One entry per page in the sidebar's order: title and symbol.
    Q_PROPERTY(QVariantList pageItems READ pageItems CONSTANT FINAL)
    Q_PROPERTY(QString overlayButtonTitle READ overlayButtonTitle CONSTANT FINAL)
    Q_PROPERTY(QString overlayButtonSymbol READ overlayButtonSymbol CONSTANT FINAL)
    // The brand mark: the stored treatment's text and the palette's colours.
    Q_PROPERTY(QString logoTreatment READ logoTreatment NOTIFY changed FINAL)
    Q_PROPERTY(QColor logoBase READ logoBase NOTIFY changed FINAL)
    Q_PROPERTY(QColor logoDetail READ logoDetail NOTIFY changed FINAL)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed FINAL)
    Q_PROPERTY(QString saveHint READ saveHint NOTIFY changed FINAL)
    Q_PROPERTY(QString overlayHint READ overlayHint NOTIFY changed FINAL)

public:
    explicit WorkspaceSidebarModel(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    // Set once; follows that model from then on.
    void setAppModel(AppModel *model);

    static QString brandTitle() { return QStringLiteral("O M B R I X"); }
    static QString brandCaption();
    static QString listTitle() { return QStringLiteral("Workspace"); }
    static QVariantList pageItems();
    static QString overlayButtonTitle() { return QStringLiteral("Game overlay"); }
    static QString overlayButtonSymbol() { return QStringLiteral("gamecontroller"); }

    QString logoTreatment() const { return m_state.logoTreatment; }
    QColor logoBase() const { return m_state.logoBase; }
    QColor logoDetail() const { return m_state.logoDetail; }
    bool isRunning() const { return m_state.isRunning; }
    // "Buffer is running" while capture runs, else the model's status.
    QString statusText() const { return m_state.statusText; }
    QString saveHint() const { return m_state.saveHint; }
    QString overlayHint() const { return m_state.overlayHint; }

    // The overlay button: shows or hides the game overlay; nothing without one.
    Q_INVOKABLE void toggleGameOverlay();

Q_SIGNALS:
    void appModelChanged();
    void changed();

private:
    struct State
    {
        QString logoTreatment;
        QColor logoBase;
        QColor logoDetail;
        bool isRunning = false;
        QString statusText;
        QString saveHint;
        QString overlayHint;

        bool operator==(const State &) const = default;
    };

    State derive() const;
    void update();

    QPointer<AppModel> m_model;
    State m_state;
};
