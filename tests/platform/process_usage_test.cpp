/*
 * Checks the CPU, memory and disk figures of ProcessUsage in two ways: against real work done by
 * the test process, and against made-up stat, statm and io files whose right answers can be worked
 * out by hand. The live tests read a figure before and after the work and compare the two. The
 * malformed files must give an empty optional, not a number.
 */
#include "platform/core/process_usage.h"
#include "tests/support/bounds.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

namespace {

// A stand-in for /proc/self with the files we write.
class FakeProcFolder
{
public:
    std::string path() const { return m_folder.path().toStdString(); }
    void write(const char *name, const QByteArray &text)
    {
        QFile file(m_folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

private:
    QTemporaryDir m_folder;
};

} // namespace

TEST(ProcessUsage, CPUTimeFollowsTheProcessClockEndedThreadsIncluded)
{
    auto processClock = [] {
        timespec time {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
        return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
    };
    const auto before = ProcessUsage::cpuSeconds();
    ASSERT_TRUE(before.has_value());
    const double clockBefore = processClock();
    // Spin until the process has used 0.3 s, however busy the machine is.
    std::thread busy([&] {
        // The deadline ends the loop if the clock never advances enough; the check that used is at
        // least 0.3 then fails.
        const auto deadline = std::chrono::steady_clock::now() + Bounds::hang;
        while (processClock() - clockBefore < 0.3 && std::chrono::steady_clock::now() < deadline) { }
    });
    busy.join(); // an ended thread's time still counts
    const double used = processClock() - clockBefore;
    const auto after = ProcessUsage::cpuSeconds();
    ASSERT_TRUE(after.has_value());
    ASSERT_GE(used, 0.3);
    // The two clocks differ in grain: at 100 ticks per second, one tick is 0.01 s, so 0.05 allows
    // for a few ticks of rounding.
    EXPECT_NEAR(*after - *before, used, 0.05); // clock ticks
}

TEST(ProcessUsage, MemoryFootprintCountsTouchedPages)
{
    const auto before = ProcessUsage::memoryFootprint();
    ASSERT_TRUE(before.has_value());
    constexpr std::size_t size = 64u << 20;
    auto block = std::make_unique<char[]>(size);
    // Memory counts once its pages have been written, so the whole block is filled. Reading its
    // last byte after the measurement keeps the block in use until then.
    std::memset(block.get(), 1, size);
    const auto after = ProcessUsage::memoryFootprint();
    ASSERT_TRUE(after.has_value());
    // Of 67108864 bytes, 60397977 must show up; the tenth left over allows for pages the process
    // gives back meanwhile.
    EXPECT_GE(*after, *before + size * 9 / 10);
    EXPECT_EQ(block[size - 1], 1);
}

TEST(ProcessUsage, DiskBytesCountWritesThatReachTheDisk)
{
    const auto before = ProcessUsage::diskBytes();
    ASSERT_TRUE(before.has_value());
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const QByteArray block(4 << 20, 'x');
    ASSERT_EQ(file.write(block), block.size());
    // flush hands Qt's buffer to the kernel, and the fsync after it waits until the data is
    // written out.
    file.flush();
    ::fsync(file.handle());
    const auto after = ProcessUsage::diskBytes();
    ASSERT_TRUE(after.has_value());
    EXPECT_GE(*after - *before, std::uint64_t(block.size()));
}

TEST(ProcessUsage, ReadsTheFieldsWhereverTheNameMakesThemFall)
{
    FakeProcFolder proc;
    // The command name may hold blanks and parentheses; tpgid may be -1.
    proc.write("stat", "4242 (a) b (c) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 3 0 123 456 789\n");
    proc.write("statm", "1000 300 100 10 0 500 0\n");
    proc.write("io", "rchar: 5\nwchar: 6\nsyscr: 1\nsyscw: 1\nread_bytes: 4096\nwrite_bytes: 8192\ncancelled_write_bytes: 0\n");

    const double ticks = double(::sysconf(_SC_CLK_TCK));
    // User time 250 plus system time 50 makes 300 ticks, or 3 s at 100 ticks per second. Splitting
    // at the first blank or the first closing parenthesis would pick other fields.
    EXPECT_DOUBLE_EQ(ProcessUsage::cpuSeconds(proc.path()).value_or(-1), 300.0 / ticks);
    // 300 resident pages less 100 shared ones leave 200, which is 819200 bytes with 4096-byte
    // pages.
    EXPECT_EQ(ProcessUsage::memoryFootprint(proc.path()), std::optional<std::uint64_t>(200 * std::uint64_t(::sysconf(_SC_PAGESIZE))));
    // 4096 read plus 8192 written; the rchar and wchar lines must not be added.
    EXPECT_EQ(ProcessUsage::diskBytes(proc.path()), std::optional<std::uint64_t>(12288));
}

TEST(ProcessUsage, UnreadableOrMalformedFilesGiveNothing)
{
    struct Case
    {
        const char *file;
        QByteArray text;
    };
    const Case cases[] = {
        {"stat", ""},
        {"stat", "4242 (ombrix S 1 2 3"},
        {"stat", "4242 (ombrix) S 1 4242 4242 0 -1 4194560 100 0 0 0"}, // cut before utime
        {"stat", "4242 (ombrix) S 1 4242 4242 0 -1 4194560 100 0 0 0 x 50"},
        {"stat", QByteArray(8192, '(')},
        {"statm", "1000 300"},
        {"statm", "garbage"},
        {"io", "read_bytes: 4096\n"},
        {"io", "read_bytes: 4096\nwrite_bytes: -1\n"},
        {"io", "read_bytes: 99999999999999999999999\nwrite_bytes: 1\n"},
    };
    for (const Case &c : cases) {
        // A new folder for each case, so no file of an earlier one is left to be read.
        FakeProcFolder proc;
        proc.write(c.file, c.text);
        const std::string name = c.file;
        if (name == "stat")
            EXPECT_FALSE(ProcessUsage::cpuSeconds(proc.path())) << c.text.left(60).constData();
        else if (name == "statm")
            EXPECT_FALSE(ProcessUsage::memoryFootprint(proc.path())) << c.text.constData();
        else
            EXPECT_FALSE(ProcessUsage::diskBytes(proc.path())) << c.text.constData();
    }
    // Missing files, or a folder that is not there at all.
    FakeProcFolder empty;
    EXPECT_FALSE(ProcessUsage::cpuSeconds(empty.path()));
    EXPECT_FALSE(ProcessUsage::memoryFootprint(empty.path()));
    EXPECT_FALSE(ProcessUsage::diskBytes("/nonexistent/proc/self"));
}
