/*
 * Checks that SerialQueue runs submitted work in order on one thread of its own, that sync can be
 * nested, and how the thread's name is derived from the label. The ordering tests let the queue go
 * out of scope before reading results, because its destruction finishes the pending work.
 */
#include "platform/core/serial_queue.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

TEST(SerialQueue, RunsWorkInSubmissionOrderOnOneThread)
{
    // Needs no lock: only the queue's thread writes while the queue lives, and the test reads
    // after its destruction. Both vectors are declared outside the block to outlive that work.
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    {
        SerialQueue queue("app.kelvane.test");
        for (int i = 0; i < 200; ++i) {
            queue.async([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    } // destruction drains what was submitted
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[std::size_t(i)], i);
    for (const auto &id : threads)
        EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(SerialQueue, KeepsOrderWhenManyThreadsSubmit)
{
    // Work from one submitter keeps its relative order even when others interleave.
    std::mutex mutex;
    std::vector<std::vector<int>> seen(4);
    {
        SerialQueue queue("app.kelvane.test");
        std::vector<std::thread> submitters;
        for (int t = 0; t < 4; ++t) {
            submitters.emplace_back([&, t] {
                for (int i = 0; i < 500; ++i)
                    queue.async([&, t, i] { seen[std::size_t(t)].push_back(i); });
            });
        }
        // Joined inside the block, so no submitter can call async on a destroyed queue.
        for (auto &s : submitters)
            s.join();
    }
    for (const auto &list : seen) {
        ASSERT_EQ(list.size(), 500u);
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    }
}

TEST(SerialQueue, SyncWaitsAndRunsInPlaceFromItsOwnThread)
{
    SerialQueue queue("app.kelvane.test");
    std::atomic<bool> ranOnQueue = false;
    // A plain int is enough, since the outer sync returns only after the nested write is done.
    int value = 0;
    queue.sync([&] {
        ranOnQueue = queue.isCurrent();
        // A nested sync would deadlock a naive queue; here it runs in place.
        queue.sync([&] { value = 42; });
    });
    EXPECT_TRUE(ranOnQueue);
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.label(), "app.kelvane.test");
}

TEST(SerialQueue, NamesItsThreadAfterTheTailOfItsLabel)
{
    struct Case
    {
        std::string label;
        std::string name;
    };
    // The expected name is the longest tail starting after a dot that fits in 15 characters:
    // "capture.microphone.session" has 26 and "microphone.session" 18, so "session" is left. When
    // even the last part is too long, its first 15 characters are kept.
    const std::vector<Case> cases {
        {"app.kelvane.capture.video", "capture.video"},
        {"app.kelvane.clip-writer.aac", "clip-writer.aac"},
        {"app.kelvane.capture.microphone.session", "session"},
        {"app.kelvane.capture.system-audio", "system-audio"},
        {"capture.screen", "capture.screen"},
        {"exactly15chars!", "exactly15chars!"},
        {"app.kelvane.an-overlong-last-part", "an-overlong-las"},
        {"no-dots-and-far-too-long", "no-dots-and-far"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(SerialQueue::threadName(c.label), c.name);
        SerialQueue queue(c.label);
        // Linux limits a thread name to 15 characters plus the terminating null.
        char name[16] = {};
        queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
        EXPECT_EQ(std::string(name), c.name);
    }
}
