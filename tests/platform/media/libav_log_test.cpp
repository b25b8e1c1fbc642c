// libav's messages handed to a sink of the program's: whole lines, their
// severity and origin, from several threads at once.
#include "platform/media/libav_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Line
{
    LibavLog::Severity severity;
    LibavLog::Origin origin;
    std::string text;
};

// Guards `received`, because the sink runs on whichever thread calls av_log.
std::mutex linesMutex;
std::vector<Line> received;

// The text is a view that belongs to the caller, so it is copied into a string before being
// stored.
void collect(LibavLog::Severity severity, LibavLog::Origin origin, std::string_view text)
{
    std::lock_guard lock(linesMutex);
    received.push_back({severity, origin, std::string(text)});
}

// Stand-ins for libav's contexts: what av_log reads of them is the class.
AVClass classOf(const char *name, AVClassCategory category)
{
    AVClass type {};
    type.class_name = name;
    // Returns the class name, which is where the "[libx264 @ 0x...]" prefix in the expectations
    // comes from.
    type.item_name = av_default_item_name;
    type.version = LIBAVUTIL_VERSION_INT;
    type.category = category;
    return type;
}
const AVClass encoderClass = classOf("libx264", AV_CLASS_CATEGORY_ENCODER);
const AVClass muxerClass = classOf("mp4", AV_CLASS_CATEGORY_MUXER);
// av_log takes an untyped context and reads its first member as a pointer to an AVClass, so that
// pointer has to come first.
struct Context
{
    const AVClass *type;
};

struct LibavLogTest : ::testing::Test
{
    // Saved before a test changes it and restored in the destructor: libav's level is global to
    // the process and would otherwise leak into later tests.
    int level = av_log_get_level();
    LibavLogTest()
    {
        received.clear();
        // The sink is also process-wide. It is installed after the old lines are cleared and
        // removed again when the test ends.
        LibavLog::routeTo(collect);
    }
    ~LibavLogTest() override
    {
        LibavLog::routeTo(nullptr);
        av_log_set_level(level);
    }
    // Returns a copy taken under the lock, so the checks can walk the lines without holding it.
    static std::vector<Line> lines()
    {
        std::lock_guard lock(linesMutex);
        return received;
    }
};

} // namespace

TEST_F(LibavLogTest, SeverityFollowsLibavsLevel)
{
    struct Case
    {
        int level;
        LibavLog::Severity severity;
    };
    // The colour hint sits in the bits above the level: 24 + 120 x 256 = 30744. That whole number
    // is what the message text prints, while the severity depends on the low part alone.
    const Case cases[] = {
        {AV_LOG_PANIC, LibavLog::Severity::warning}, {AV_LOG_FATAL, LibavLog::Severity::warning}, {AV_LOG_ERROR, LibavLog::Severity::info},
        {AV_LOG_WARNING, LibavLog::Severity::debug}, {AV_LOG_INFO, LibavLog::Severity::debug},
        {AV_LOG_WARNING | AV_LOG_C(120), LibavLog::Severity::debug}, // a colour hint changes nothing
    };
    Context encoder {&encoderClass};
    for (const Case &c : cases) {
        received.clear();
        av_log(&encoder, c.level, "level %d\n", c.level);
        const auto got = lines();
        ASSERT_EQ(got.size(), 1u) << c.level;
        EXPECT_EQ(got[0].severity, c.severity) << c.level;
        EXPECT_EQ(got[0].origin, LibavLog::Origin::codec);
        // The address after the @ differs from run to run, so only the start and the end of the
        // line are compared.
        EXPECT_TRUE(got[0].text.starts_with("[libx264 @ 0x")) << got[0].text;
        EXPECT_TRUE(got[0].text.ends_with("] level " + std::to_string(c.level))) << got[0].text;
    }
}

TEST_F(LibavLogTest, LinesBuiltOverSeveralCallsArriveWholeAndPrefixedOnce)
{
    Context muxer {&muxerClass};
    av_log(&muxer, AV_LOG_INFO, "Starting second pass: ");
    av_log(&muxer, AV_LOG_INFO, "moving the %s", "moov atom");
    EXPECT_TRUE(lines().empty()); // not yet a line
    // Completes the pending line and brings a whole second one in the same call, so a single call
    // can deliver two lines.
    av_log(&muxer, AV_LOG_INFO, " to the beginning of the file\nand a second line\n");
    av_log(nullptr, AV_LOG_ERROR, "no context\n");
    const std::string longText(3000, 'x'); // beyond the first formatting buffer
    av_log(&muxer, AV_LOG_INFO, "%s\n", longText.c_str());

    const auto got = lines();
    // Seven pieces of text make four lines only if the first three calls are joined: the moov
    // line, the second line, the one without context and the long one.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[0].text.starts_with("[mp4 @ 0x")) << got[0].text;
    EXPECT_TRUE(got[0].text.ends_with("] Starting second pass: moving the moov atom to the beginning of the file")) << got[0].text;
    EXPECT_EQ(got[0].origin, LibavLog::Origin::file);
    // libav prefixes a call, not each line within it.
    EXPECT_EQ(got[1].text, "and a second line");
    EXPECT_EQ(got[2].text, "no context");
    EXPECT_EQ(got[2].origin, LibavLog::Origin::codec);
    EXPECT_EQ(got[2].severity, LibavLog::Severity::info);
    EXPECT_TRUE(got[3].text.starts_with("[mp4 @ 0x")) << got[3].text.substr(0, 40);
    EXPECT_TRUE(got[3].text.ends_with("] " + longText));
}

TEST_F(LibavLogTest, TheProgramsLevelAndProbesStillHold)
{
    Context encoder {&encoderClass};
    // Verbose is more detailed than libav's default level, info, so this is filtered out.
    av_log(&encoder, AV_LOG_VERBOSE, "below the default level\n");
    {
        // While the scope lives, an error counts as an expected result of probing. At the default
        // level it is not delivered at all.
        const LibavLog::ProbeScope probe;
        av_log(&encoder, AV_LOG_ERROR, "Cannot load libcuda.so.1\n");
    }
    av_log_set_level(AV_LOG_QUIET);
    av_log(&encoder, AV_LOG_PANIC, "quiet means quiet\n");
    EXPECT_TRUE(lines().empty());

    // With the level raised, the same probe message does arrive, but as debug rather than the info
    // that an error normally gets.
    av_log_set_level(AV_LOG_VERBOSE);
    {
        const LibavLog::ProbeScope probe;
        av_log(&encoder, AV_LOG_ERROR, "Cannot load libcuda.so.1\n");
    }
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].severity, LibavLog::Severity::debug);
    EXPECT_TRUE(got[0].text.ends_with("Cannot load libcuda.so.1"));
}

TEST_F(LibavLogTest, ThreadsLoggingTogetherKeepTheirLinesApart)
{
    constexpr int threads = 6;
    constexpr int perThread = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Three calls build one line, so fragments from different threads interleave. The
        // unfinished text must therefore be kept per thread. `t` is captured by value because the
        // loop goes on changing its own.
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                av_log(nullptr, AV_LOG_ERROR, "thread %d ", t);
                av_log(nullptr, AV_LOG_ERROR, "message %d", i);
                av_log(nullptr, AV_LOG_ERROR, " end\n");
            }
        });
    }
    for (auto &worker : workers)
        worker.join();
    const auto got = lines();
    ASSERT_EQ(got.size(), std::size_t(threads * perThread));
    // The next message number expected from each thread. Lines of different threads may arrive in
    // any order, but within one thread they must count up from 0.
    std::vector<int> next(threads, 0);
    for (const Line &line : got) {
        int t = -1, i = -1;
        // sscanf returns the number of values converted and does not report whether "end" matched;
        // the full comparison below covers that.
        ASSERT_EQ(std::sscanf(line.text.c_str(), "thread %d message %d end", &t, &i), 2) << line.text;
        ASSERT_TRUE(t >= 0 && t < threads);
        EXPECT_EQ(i, next[std::size_t(t)]++) << line.text; // each thread's lines in order
        EXPECT_EQ(line.text, "thread " + std::to_string(t) + " message " + std::to_string(i) + " end");
    }
}
