#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Work nobody waits for at that instant (scans of games and folders), the
// stand-in for detached tasks at utility priority: a small pool of threads
// that lower their own scheduling priority (nice 10) so the capture and the
// main thread keep the processor. Results come back as a QFuture; attach a
// continuation with a context object (`future.then(object, ...)`) to return
// to that object's thread. Callable from any thread.
namespace UtilityWork {

// Runs `job` on a pool thread. The pool lives as long as the process.
void start(std::function<void()> job);

template<typename F> auto run(F work) -> QFuture<std::invoke_result_t<F &>>
{
    using Result = std::invoke_result_t<F &>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    start([promise, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            work();
        } else {
            promise->addResult(work());
        }
        promise->finish();
    });
    return future;
}

// Runs `then` with the future's value (or, for QFuture<void>, with nothing)
// on the context's thread, in a later turn of its event loop, once the
// future has ended. A future cancelled on the way gives a default value, so
// nobody waits forever on work that was dropped. The watch belongs to the
// context: when the context goes first, nothing runs. Call it on the
// context's thread.
template<typename T, typename F> void whenFinished(QFuture<T> future, QObject *context, F then)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then]() mutable {
        watcher->deleteLater();
        if constexpr (std::is_void_v<T>) {
            then();
        } else {
            const QFuture<T> finished = watcher->future();
            then(finished.isCanceled() || finished.resultCount() == 0 ? T {} : finished.result());
        }
    });
    watcher->setFuture(future);
}

} // namespace UtilityWork
