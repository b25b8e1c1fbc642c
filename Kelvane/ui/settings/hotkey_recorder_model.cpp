#include "Kelvane/ui/settings/hotkey_recorder_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/hotkey_manager.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace {

// The stored code of the pressed key whatever modifiers are held, through
// the same key table as a recorded binding (which needs a modifier, so one
// is lent; the keypad flag stays, it picks the key).
std::optional<std::uint32_t> pressedKeyCode(KeyPress press)
{
    press.modifiers = (press.modifiers & Qt::KeypadModifier) | Qt::ShiftModifier;
    const auto binding = HotkeyBinding::fromEvent(press);
    return binding ? std::optional(binding->keyCode) : std::nullopt;
}

} // namespace

HotkeyRecorderModel::HotkeyRecorderModel(QObject *parent)
    : QObject(parent)
{ }

HotkeyRecorderModel::~HotkeyRecorderModel()
{
    // No filter and no suspension outlive the field.
    stopRecording();
}

void HotkeyRecorderModel::setAppModel(AppModel *model)
{
    if (m_model || !model)
        return;
    m_model = model;
    Q_EMIT appModelChanged();
}

void HotkeyRecorderModel::setBinding(std::optional<HotkeyBinding> binding)
{
    if (binding == m_binding)
        return;
    m_binding = binding;
    Q_EMIT bindingChanged();
    Q_EMIT textChanged();
}

QVariant HotkeyRecorderModel::bindingValue() const
{
    return m_binding ? QVariant::fromValue(*m_binding) : QVariant::fromValue(nullptr);
}

void HotkeyRecorderModel::setBindingValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<HotkeyBinding>())
        setBinding(value.value<HotkeyBinding>());
    else
        setBinding(std::nullopt);
}

void HotkeyRecorderModel::setHovering(bool hovering)
{
    if (hovering == m_isHovering)
        return;
    m_isHovering = hovering;
    Q_EMIT isHoveringChanged();
}

void HotkeyRecorderModel::setShown(bool shown)
{
    if (shown == m_isShown)
        return;
    m_isShown = shown;
    if (!shown)
        stopRecording();
    Q_EMIT isShownChanged();
}

QString HotkeyRecorderModel::text() const
{
    if (m_isRecording)
        return QStringLiteral("Press keys\u2026");
    return m_binding ? m_binding->displayString() : QStringLiteral("Not set");
}

QString HotkeyRecorderModel::toolTip()
{
    return QStringLiteral("Click, then press the key combination you want");
}

void HotkeyRecorderModel::click()
{
    if (m_isRecording)
        stopRecording();
    else if (!m_monitor)
        startRecording();
}

void HotkeyRecorderModel::startRecording()
{
    // Off screen, a filter would take the keys of a field no one sees.
    if (!m_isShown)
        return;
    setRecording(true);
    QCoreApplication::instance()->installEventFilter(this);
    m_monitor = true;
    if (m_model && !m_suspended) {
        m_suspended = m_model;
        m_model->hotkeys().suspend();
    }
}

void HotkeyRecorderModel::stopRecording()
{
    if (m_monitor) {
        QCoreApplication::instance()->removeEventFilter(this);
        m_monitor = false;
    }
    if (m_suspended) {
        m_suspended->hotkeys().resume();
        m_suspended = nullptr;
    }
    setRecording(false);
}

void HotkeyRecorderModel::setRecording(bool recording)
{
    if (recording == m_isRecording)
        return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged();
    Q_EMIT textChanged();
}

bool HotkeyRecorderModel::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taken, so no shortcut of the window acts on the key.
        event->accept();
        return true;
    case QEvent::KeyPress:
        handleKey(*static_cast<QKeyEvent *>(event));
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}

void HotkeyRecorderModel::handleKey(const QKeyEvent &event)
{
    if (!m_monitor)
        return; // a second delivery of the press that ended recording
    const KeyPress press = KeyPress::from(event);
    // Escape and BackSpace by their key alone: never recorded, whatever is held.
    const auto keyCode = pressedKeyCode(press);
    if (keyCode == escapeKeyCode) {
        stopRecording();
        return;
    }
    if (keyCode == deleteKeyCode) {
        Q_EMIT bindingEdited(QVariant::fromValue(nullptr));
        stopRecording();
        return;
    }
    // Without a modifier, or a key outside the table: still waiting.
    const auto binding = HotkeyBinding::fromEvent(press);
    if (!binding)
        return;
    Q_EMIT bindingEdited(QVariant::fromValue(*binding));
    stopRecording();
}
