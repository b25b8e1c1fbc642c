#pragma once

#include "Kelvane/base/hotkey_binding.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppModel;
class QKeyEvent;

// The field that shows one action's key combination and records a new one.
// A click arms it: an application event filter then takes every key press
// (and its shortcut override) before any window sees it, and the program's
// own hotkeys are let go, so a bound combination is recorded instead of
// firing. The next press with Ctrl, Alt, Shift or Super becomes the binding;
// Escape cancels, BackSpace clears. The owner holds the binding: the field
// shows `binding` and hands every new one out through bindingEdited.
// Main thread.
class HotkeyRecorderModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    // A HotkeyBinding, or null for no shortcut.
    Q_PROPERTY(QVariant binding READ bindingValue WRITE setBindingValue NOTIFY bindingChanged FINAL)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged FINAL)
    Q_PROPERTY(bool isHovering READ isHovering WRITE setHovering NOTIFY isHoveringChanged FINAL)
    // False once the field is off screen: recording stops.
    Q_PROPERTY(bool isShown READ isShown WRITE setShown NOTIFY isShownChanged FINAL)
    Q_PROPERTY(QString text READ text NOTIFY textChanged FINAL)
    // Secondary style while recording or without a binding.
    Q_PROPERTY(bool isDimmed READ isDimmed NOTIFY textChanged FINAL)
    Q_PROPERTY(QString toolTip READ toolTip CONSTANT FINAL)

public:
    // Stored key codes the recorder looks at before the modifiers.
    static constexpr std::uint32_t escapeKeyCode = 53;
    static constexpr std::uint32_t deleteKeyCode = 51;

    explicit HotkeyRecorderModel(QObject *parent = nullptr);
    ~HotkeyRecorderModel() override;

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);

    const std::optional<HotkeyBinding> &binding() const { return m_binding; }
    void setBinding(std::optional<HotkeyBinding> binding);
    QVariant bindingValue() const;
    void setBindingValue(const QVariant &value);

    bool isRecording() const { return m_isRecording; }
    // Whether the key filter is installed.
    bool hasMonitor() const { return m_monitor; }
    bool isHovering() const { return m_isHovering; }
    void setHovering(bool hovering);
    bool isShown() const { return m_isShown; }
    void setShown(bool shown);

    QString text() const;
    bool isDimmed() const { return m_isRecording || !m_binding; }
    static QString toolTip();

    // Recording stops; otherwise it starts unless a filter is installed.
    Q_INVOKABLE void click();

Q_SIGNALS:
    void appModelChanged();
    void bindingChanged();
    void isRecordingChanged();
    void isHoveringChanged();
    void isShownChanged();
    void textChanged();
    // The owner's binding is to become `binding` (null: no shortcut).
    void bindingEdited(const QVariant &binding);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startRecording();
    void stopRecording();
    void handleKey(const QKeyEvent &event);
    void setRecording(bool recording);

    QPointer<AppModel> m_model;
    std::optional<HotkeyBinding> m_binding;
    bool m_isRecording = false;
    bool m_monitor = false;
    // Whether this recorder holds a suspension of the model's hotkeys.
    QPointer<AppModel> m_suspended;
    bool m_isHovering = false;
    bool m_isShown = true;
};
