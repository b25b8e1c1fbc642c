#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <utility>

// Hops back to the main thread, where observable state lives and changes.
namespace MainThread {

// True on the thread that owns the application object (or, before one
// exists, on no thread at all: there is no main loop to hop to yet).
inline bool isCurrent()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Runs the callable on the context's thread in a later turn of its event
// loop. When the context is gone by then, the callable is dropped: a late
// result for an object that no longer exists has nowhere to go.
template<typename F> void post(QObject *context, F &&callable)
{
    QMetaObject::invokeMethod(context, std::forward<F>(callable), Qt::QueuedConnection);
}

// As post(), on the application object (the main thread) itself.
template<typename F> void post(F &&callable)
{
    post(QCoreApplication::instance(), std::forward<F>(callable));
}

} // namespace MainThread
