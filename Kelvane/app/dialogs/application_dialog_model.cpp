/*
 * Keeps the row picked apart from the answer: setCurrentChoice moves the pick, and acceptChoice or
 * cancel ends the chooser through finish, which works once.
 */
#include "Kelvane/app/dialogs/application_dialog_model.h"

// m_choices must stay declared before m_currentChoice, which asks it for its row count.
ApplicationDialogModel::ApplicationDialogModel(const Request &request, QObject *parent)
    : QObject(parent)
    , m_title(request.title)
    , m_message(request.message)
    , m_acceptLabel(request.acceptLabel.isEmpty() ? QStringLiteral("Open") : request.acceptLabel)
    , m_choices(new ApplicationChoiceModel(request.choices, this))
    , m_currentChoice(m_choices->rowCount() > 0 ? 0 : -1)
{ }

void ApplicationDialogModel::setCurrentChoice(int index)
{
    // With three rows, 3 becomes -1 and so clears the pick.
    const int valid = index >= 0 && index < m_choices->rowCount() ? index : -1;
    if (m_finished || valid == m_currentChoice)
        return;
    m_currentChoice = valid;
    Q_EMIT currentChoiceChanged();
}

bool ApplicationDialogModel::acceptChoice()
{
    if (m_finished || m_currentChoice < 0)
        return false;
    finish(m_currentChoice);
    return true;
}

bool ApplicationDialogModel::handleKey(int key)
{
    if (key == Qt::Key_Escape) {
        cancel();
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // With no row picked this does nothing: the key is taken and the chooser stays open.
        acceptChoice();
        return true;
    }
    return false;
}

void ApplicationDialogModel::finish(int row)
{
    if (m_finished)
        return;
    m_finished = true;
    m_chosenRow = row;
    Q_EMIT finished();
}
