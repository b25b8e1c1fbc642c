/*
 * Turns an alert request into one answer. choose, cancel and handleKey all lead to finish, which
 * lets only the first answer through and then signals it.
 */
#include "Kelvane/app/dialogs/alert_model.h"

namespace {

// With two buttons, 1 stays 1, while 2 and -5 become -1.
int validIndex(int index, qsizetype count)
{
    return index >= 0 && index < count ? index : -1;
}

} // namespace

// The indices are checked against m_buttons, not the request's list, so it must stay declared
// before them: a request without buttons and with default 0 gets "OK" as its default.
AlertModel::AlertModel(const Request &request, QObject *parent)
    : QObject(parent)
    , m_title(request.title)
    , m_message(request.message)
    , m_buttons(request.buttons.isEmpty() ? QStringList {QStringLiteral("OK")} : request.buttons)
    , m_defaultButton(validIndex(request.defaultButton, m_buttons.size()))
    , m_cancelButton(validIndex(request.cancelButton, m_buttons.size()))
{ }

AlertModel::AlertModel(const TextRequest &request, QObject *parent)
    : AlertModel(Request {.title = request.title,
                     .message = request.message,
                     .buttons = request.buttons,
                     .defaultButton = request.defaultButton,
                     .cancelButton = request.cancelButton},
        parent)
{
    m_hasTextField = true;
    m_placeholder = request.placeholder;
    m_text = request.text;
}

void AlertModel::setText(const QString &text)
{
    if (m_finished || !m_hasTextField || text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

bool AlertModel::choose(int index)
{
    if (m_finished || validIndex(index, m_buttons.size()) < 0)
        return false;
    finish(index);
    return true;
}

void AlertModel::cancel()
{
    finish(m_cancelButton);
}

bool AlertModel::handleKey(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // With no default button this is choose(-1), which does nothing; the key still counts as
        // taken.
        choose(m_defaultButton);
        return true;
    }
    if (key == Qt::Key_Escape) {
        choose(m_cancelButton);
        return true;
    }
    return false;
}

void AlertModel::finish(int chosenButton)
{
    if (m_finished)
        return;
    // The answer is stored before the signal, so slots read it complete and a nested call returns
    // above.
    m_finished = true;
    m_chosenButton = chosenButton;
    Q_EMIT finished();
}
