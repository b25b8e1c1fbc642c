#pragma once

#include "Kelvane/app/app_delegate.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppModel;
class GameOverlayPanel;
class QWindow;

// Owns the game-overlay panel: places it on the screen under the pointer,
// keeps the model's overlay flags and the "game-overlay" statistics consumer
// in step with what is really on screen, and keeps the dialogs the overlay
// opens above it. One for the life of the process; main thread only.
class GameOverlayController final : public QObject
{
    Q_OBJECT

public:
    using ActivationPolicy = AppDelegate::ActivationPolicy;

    // The application's activation policy: the delegate's, reached through
    // these so tests can stand in for it.
    struct ActivationPolicyAccess
    {
        std::function<ActivationPolicy()> current;
        // True when the switch took effect.
        std::function<bool(ActivationPolicy)> set;
    };

    // Makes the panel with its root view, not yet created natively (the
    // window role is set before creation). A null panel: no overlay.
    using PanelFactory = std::function<std::unique_ptr<GameOverlayPanel>()>;

    // Sets itself as the model's game overlay.
    explicit GameOverlayController(AppModel &model, QObject *parent = nullptr);
    ~GameOverlayController() override;

    void setPanelFactory(PanelFactory makePanel) { m_makePanel = std::move(makePanel); }
    void setActivationPolicyAccess(ActivationPolicyAccess access) { m_activationPolicy = std::move(access); }
    // True while a dialog the overlay must stay under is up (a file dialog,
    // a sheet); the application's modal window counts without it.
    void setDialogBlocksHide(std::function<bool()> blocks) { m_dialogBlocksHide = std::move(blocks); }

    // Invokable: the overlay's root returns to the game with hide().
    Q_INVOKABLE void show();
    // Refused while a sheet of the panel, a modal window or a dialog is up.
    Q_INVOKABLE void hide();
    Q_INVOKABLE void toggle();
    // The panel, made and configured on first use; none when the model is
    // gone or no panel can be made.
    GameOverlayPanel *preparePanel();
    GameOverlayPanel *panel() const { return m_panel.get(); }

    const std::optional<ActivationPolicy> &activationPolicyToRestore() const { return m_activationPolicyToRestore; }

    // The panel's frame on a screen's available area: 24 px free on each
    // side, at most 1280 x 820, centred.
    static QRect panelFrame(const QRect &visibleFrame);

    const QString statisticsConsumer {QStringLiteral("game-overlay")};

private:
    void updateVisibility();
    void keepDialogAbove(QWindow *focus);
    // Sizes and centres the panel on the screen under the pointer; false
    // when there is no screen.
    bool place();
    bool dialogBlocks() const;

    QPointer<AppModel> m_model;
    PanelFactory m_makePanel;
    ActivationPolicyAccess m_activationPolicy;
    std::function<bool()> m_dialogBlocksHide;
    std::unique_ptr<GameOverlayPanel> m_panel;
    std::optional<ActivationPolicy> m_activationPolicyToRestore;
    Qt::ApplicationState m_applicationState;
    // The window manager is asked to activate the panel once it is mapped.
    bool m_activationPending = false;
};
