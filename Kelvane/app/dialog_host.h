#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickView>
#include <QString>
#include <QWindow>

#include <functional>
#include <memory>

class DialogService;

// Where the DialogService shows one dialog: the dialog's own model, the
// window made for it and the window it belongs to. Closing the window
// cancels the dialog, and the keys the dialog takes go to it before its
// view. Made and owned by the service, with the model as its child; both go
// (deleteLater) once the dialog has ended, so keep neither past its model's
// `finished`.
class DialogHost final : public QObject
{
    Q_OBJECT

public:
    ~DialogHost() override;

    QObject *model() const { return m_model; }
    // The model as the kind asked for; none for another kind.
    template<typename Model> Model *model() const { return qobject_cast<Model *>(m_model); }
    const QString &title() const { return m_title; }
    // The window the caller gave (none: an application-wide dialog).
    QWindow *parentWindow() const { return m_parent.data(); }
    // The dialog's own window; none once it has ended.
    QQuickView *window() const { return m_view.get(); }

    // What closing the window does: the dialog ends as cancelled.
    void cancel();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class DialogService;
    DialogHost(QObject *service, QWindow *parent);
    // The window goes in a later turn; a window that had the focus hands it
    // back to the parent.
    void closeWindow();

    QObject *m_model = nullptr; // child
    QString m_title;
    std::function<void()> m_cancel;
    std::function<bool(int key)> m_takeKey; // none: the view takes every key
    QPointer<QWindow> m_parent;
    std::unique_ptr<QQuickView> m_view;
    QPointer<QQuickView> m_closingView; // after closing, until it is deleted
};
