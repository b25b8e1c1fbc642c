#pragma once

#include <QFuture>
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
// on the context's thread once the future has ended. A future cancelled on
// the way gives a default value, so nobody waits forever on work that was
// dropped; nothing runs when the context is gone by then.
template<typename T, typename F> void whenFinished(QFuture<T> future, QObject *context, F then)
{
    if constexpr (std::is_void_v<T>) {
        future.then(context, [then] { then(); }).onCanceled(context, [then] { then(); });
    } else {
        future.then(context, [then](const T &value) { then(value); }).onCanceled(context, [then] { then(T {}); });
    }
}

} // namespace UtilityWork
