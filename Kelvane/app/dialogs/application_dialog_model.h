#pragma once

#include "Kelvane/app/dialogs/application_choice_model.h"

#include <QList>
#include <QObject>
#include <QString>

// An application chooser: its title and message, the applications offered
// and the row picked. It ends once, with the row taken or none; the
// DialogService shows it and hands its answer on. Main thread.
class ApplicationDialogModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString message READ message CONSTANT FINAL)
    Q_PROPERTY(QString acceptLabel READ acceptLabel CONSTANT FINAL)
    Q_PROPERTY(ApplicationChoiceModel *choices READ choices CONSTANT FINAL)
    Q_PROPERTY(int currentChoice READ currentChoice WRITE setCurrentChoice NOTIFY currentChoiceChanged FINAL)
    Q_PROPERTY(bool isFinished READ isFinished NOTIFY finished FINAL)
    Q_PROPERTY(int chosenRow READ chosenRow NOTIFY finished FINAL)

public:
    // A list of applications to pick one from, the first picked at first.
    struct Request
    {
        QString title {};
        QString message {};
        QString acceptLabel {}; // empty: "Open"
        QList<ApplicationChoiceModel::Choice> choices {};

        bool operator==(const Request &) const = default;
    };

    explicit ApplicationDialogModel(const Request &request, QObject *parent = nullptr);

    const QString &title() const { return m_title; }
    const QString &message() const { return m_message; }
    const QString &acceptLabel() const { return m_acceptLabel; }
    // The applications offered.
    ApplicationChoiceModel *choices() const { return m_choices; }

    // The row picked (-1: none); a row it does not have picks none.
    int currentChoice() const { return m_currentChoice; }
    void setCurrentChoice(int index);

    bool isFinished() const { return m_finished; }
    // The answer: the row taken, -1 when the chooser went away without one.
    int chosenRow() const { return m_chosenRow; }

    // Ends the chooser with the row picked; false when none is, or once
    // finished.
    Q_INVOKABLE bool acceptChoice();
    Q_INVOKABLE void cancel() { finish(-1); }
    // Return takes the row picked, Escape cancels; the list has no popup to
    // take them.
    bool handleKey(int key);

Q_SIGNALS:
    // Emitted once, when the chooser ends.
    void finished();
    void currentChoiceChanged();

private:
    void finish(int row);

    QString m_title;
    QString m_message;
    QString m_acceptLabel;
    ApplicationChoiceModel *m_choices; // child
    int m_currentChoice = -1;
    bool m_finished = false;
    int m_chosenRow = -1;
};
