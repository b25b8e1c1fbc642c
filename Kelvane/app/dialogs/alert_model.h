#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// An alert: its title and message, its buttons, and for an alert that asks
// for a text, its one-line field. It ends once, with a button or none; the
// DialogService shows it and hands its answer on. Main thread.
class AlertModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString message READ message CONSTANT FINAL)
    Q_PROPERTY(QStringList buttons READ buttons CONSTANT FINAL)
    Q_PROPERTY(int defaultButton READ defaultButton CONSTANT FINAL)
    Q_PROPERTY(int cancelButton READ cancelButton CONSTANT FINAL)
    Q_PROPERTY(bool hasTextField READ hasTextField CONSTANT FINAL)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT FINAL)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(bool isFinished READ isFinished NOTIFY finished FINAL)
    Q_PROPERTY(int chosenButton READ chosenButton NOTIFY finished FINAL)

public:
    struct Request
    {
        QString title {};
        QString message {};
        QStringList buttons {}; // in order, left to right
        int defaultButton = 0; // Return; -1: none
        int cancelButton = -1; // Escape and closing the window; -1: none

        bool operator==(const Request &) const = default;
    };

    // An alert with a one-line text field between its message and its
    // buttons; Return in the field picks the default button.
    struct TextRequest
    {
        QString title {};
        QString message {};
        QString placeholder {};
        QString text {}; // the field's text at first
        QStringList buttons {}; // in order, left to right
        int defaultButton = 0; // Return; -1: none
        int cancelButton = -1; // Escape and closing the window; -1: none

        bool operator==(const TextRequest &) const = default;
    };

    // An alert without buttons gets "OK", as it could not be dismissed
    // otherwise; a default or cancel button out of range is none.
    explicit AlertModel(const Request &request, QObject *parent = nullptr);
    explicit AlertModel(const TextRequest &request, QObject *parent = nullptr);

    // The title (bold) and the message below it, both plain text; the
    // buttons in order, left to right; the button Return picks and the one
    // Escape picks (-1: none, the key does nothing).
    const QString &title() const { return m_title; }
    const QString &message() const { return m_message; }
    const QStringList &buttons() const { return m_buttons; }
    int defaultButton() const { return m_defaultButton; }
    int cancelButton() const { return m_cancelButton; }
    // The text field: its placeholder and what it holds (first the text
    // given, then what the user typed); the answer carries it. Alerts
    // without one ignore setText; the text no longer changes once finished.
    bool hasTextField() const { return m_hasTextField; }
    const QString &placeholder() const { return m_placeholder; }
    const QString &text() const { return m_text; }
    void setText(const QString &text);

    bool isFinished() const { return m_finished; }
    // The answer: the chosen button, -1 when the alert went away without a
    // choice.
    int chosenButton() const { return m_chosenButton; }

    // Presses button `index`; false (and nothing happens) for an index out
    // of range or once finished.
    Q_INVOKABLE bool choose(int index);
    // What closing the window does: answers the cancel button (-1 when
    // there is none).
    Q_INVOKABLE void cancel();
    // Return picks the default button, Escape the cancel one; true for those
    // two, which the alert takes even when it has no such button.
    bool handleKey(int key);

Q_SIGNALS:
    // Emitted once, when the alert ends.
    void finished();
    void textChanged();

private:
    void finish(int chosenButton);

    QString m_title;
    QString m_message;
    QStringList m_buttons;
    int m_defaultButton = -1;
    int m_cancelButton = -1;
    bool m_hasTextField = false;
    QString m_placeholder;
    QString m_text;
    bool m_finished = false;
    int m_chosenButton = -1;
};
