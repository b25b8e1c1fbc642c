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

} // namespace UtilityWork
