#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Work off the main thread, the stand-in for detached tasks. At utility
// priority, work nobody waits for at that instant (scans of games and
// folders): a small pool of threads that lower their own scheduling
// priority (nice 10) so the capture and the main thread keep the processor.
// At user-initiated priority, what a user asked for and waits on (a
// dialog's listing, Share's applications): a pool of its own at the normal
// priority, so a machine busy with a game slows it no more than the window
// waiting for it. Results come back as a QFuture; attach a continuation
// with a context object (`future.then(object, ...)`) to return to that
// object's thread. Callable from any thread.
namespace UtilityWork {

enum class Priority {
    utility,
    userInitiated,
};

// Runs `job` on a thread of the priority's pool. The pools live as long as
// the process.
void start(std::function<void()> job, Priority priority = Priority::utility);

template<typename F> auto run(F work, Priority priority = Priority::utility) -> QFuture<std::invoke_result_t<F &>>
{
    using Result = std::invoke_result_t<F &>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    start(
        [promise, work = std::move(work)]() mutable {
            if constexpr (std::is_void_v<Result>) {
                work();
            } else {
                promise->addResult(work());
            }
            promise->finish();
        },
        priority);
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
