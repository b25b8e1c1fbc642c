#pragma once

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppModel;

// The game overlay's frame around the workspace: the header's texts and its
// way back to the game, and the scale that fits the workspace, laid out at
// no less than 1040 x 680, into the space below the header. Main thread.
class GameOverlayWorkspaceModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    // The space the workspace is shown in.
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY geometryChanged FINAL)
    Q_PROPERTY(qreal availableHeight READ availableHeight WRITE setAvailableHeight NOTIFY geometryChanged FINAL)
    Q_PROPERTY(qreal scale READ scale NOTIFY geometryChanged FINAL)
    Q_PROPERTY(qreal layoutWidth READ layoutWidth NOTIFY geometryChanged FINAL)
    Q_PROPERTY(qreal layoutHeight READ layoutHeight NOTIFY geometryChanged FINAL)
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString titleSymbol READ titleSymbol CONSTANT FINAL)
    // "<shortcut> to toggle", or "Overlay shortcut disabled".
    Q_PROPERTY(QString toggleHint READ toggleHint NOTIFY shortcutChanged FINAL)
    Q_PROPERTY(QString backTitle READ backTitle CONSTANT FINAL)
    // Beside the button's title; empty without a binding.
    Q_PROPERTY(QString backShortcut READ backShortcut NOTIFY shortcutChanged FINAL)
    Q_PROPERTY(QString backHelp READ backHelp CONSTANT FINAL)

public:
    // The size the workspace needs at the least.
    static constexpr QSizeF workspaceMinimum {1040, 680};
    // Never drawn smaller than this share of its size.
    static constexpr qreal minimumScale = 0.01;

    explicit GameOverlayWorkspaceModel(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    // Set once; follows that model's hotkeys from then on.
    void setAppModel(AppModel *model);

    // min(max(min(H / 680, W / 1040), 0.01), 1). A size that is negative
    // or no number counts as zero.
    static qreal scale(qreal width, qreal height);
    // The size the workspace is laid out at: W / scale by H / scale.
    static QSizeF layoutSize(qreal width, qreal height);

    qreal availableWidth() const { return m_available.width(); }
    void setAvailableWidth(qreal width);
    qreal availableHeight() const { return m_available.height(); }
    void setAvailableHeight(qreal height);
    qreal scale() const { return scale(m_available.width(), m_available.height()); }
    qreal layoutWidth() const { return layoutSize(m_available.width(), m_available.height()).width(); }
    qreal layoutHeight() const { return layoutSize(m_available.width(), m_available.height()).height(); }

    static QString title() { return QStringLiteral("GAME OVERLAY"); }
    static QString titleSymbol() { return QStringLiteral("gamecontroller"); }
    QString toggleHint() const;
    static QString backTitle() { return QStringLiteral("Back to game"); }
    QString backShortcut() const { return m_shortcut; }
    static QString backHelp() { return QStringLiteral("Hide Ombrix and return to your game"); }

    // Hides the overlay; nothing when there is none (it may refuse).
    Q_INVOKABLE void backToGame();

Q_SIGNALS:
    void appModelChanged();
    void geometryChanged();
    void shortcutChanged();

private:
    void updateShortcut();

    QPointer<AppModel> m_model;
    QSizeF m_available;
    QString m_shortcut;
};
