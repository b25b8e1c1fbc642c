#pragma once

#include <QColor>
#include <QObject>
#include <QString>

// A colour dialog: Qt's own non-native one, without an alpha control. It
// ends once, with a colour or none; the DialogService shows it and hands its
// answer on. Main thread.
class ColorDialogModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QColor color READ color CONSTANT FINAL)
    Q_PROPERTY(bool isFinished READ isFinished NOTIFY finished FINAL)
    Q_PROPERTY(QColor selectedColor READ selectedColor NOTIFY finished FINAL)

public:
    struct Request
    {
        QString title {};
        QColor color {}; // shown first

        bool operator==(const Request &) const = default;
    };

    explicit ColorDialogModel(const Request &request, QObject *parent = nullptr);

    const QString &title() const { return m_request.title; }
    // The colour shown first.
    const QColor &color() const { return m_request.color; }

    bool isFinished() const { return m_finished; }
    // The colour chosen; invalid when cancelled.
    const QColor &selectedColor() const { return m_selectedColor; }

    // Ends the dialog with `color` (an invalid colour cancels).
    Q_INVOKABLE void acceptColor(const QColor &color);
    Q_INVOKABLE void cancel() { acceptColor({}); }
    // Escape cancels, also before Qt's dialog holds the focus (it is still
    // opening, or the window is not yet active).
    bool handleKey(int key);

Q_SIGNALS:
    // Emitted once, when the dialog ends.
    void finished();

private:
    Request m_request;
    bool m_finished = false;
    QColor m_selectedColor;
};
