/*
 * Checks that alert names map to theme sounds, that an alert is really heard on a PulseAudio
 * server, and that its end is reported through finished. Tests that play for real first load a
 * null sink private to this process and steer playback there through PULSE_SINK. To prove
 * audibility, parec records that sink's monitor and the loudest sample is measured, so the
 * recorder has to run before the sound starts. Environment variables belong to the whole process,
 * so old values are put back afterwards.
 */
#include "platform/desktop/system_sound.h"
#include "tests/support/bounds.h"
#include "tests/support/sound_server.h"
#include "tests/support/test_services.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// The loudest sample of 16-bit mono PCM.
int peak(const QByteArray &pcm)
{
    int loudest = 0;
    // The bytes are copied out because a byte array promises no 16-bit alignment. Widening to int
    // before abs lets -32768 count as 32768. An odd last byte is ignored, and fewer than two bytes
    // give 0.
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        std::int16_t sample;
        std::memcpy(&sample, pcm.constData() + i, sizeof sample);
        loudest = std::max(loudest, std::abs(int(sample)));
    }
    return loudest;
}

// A null sink of the test's own on the shared sound server, made the
// default for this process's streams: the shared sink's monitor belongs to
// the capture tests, which must not hear alerts.
class OwnSink
{
public:
    // The process id keeps the sinks of test processes running side by side apart. The trimmed
    // pactl output is kept as the handle for unloading, and the old PULSE_SINK is saved before the
    // body overwrites it.
    OwnSink()
        : m_name("alerts_" + QByteArray::number(::getpid()))
        , m_module(SoundServer::pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                          QStringLiteral("sink_name=") + QString::fromLatin1(m_name)})
                       .trimmed())
        , m_savedSink(qgetenv("PULSE_SINK"))
    {
        qputenv("PULSE_SINK", m_name);
    }
    ~OwnSink()
    {
        // A null array means the variable was unset, which differs from set but empty.
        if (m_savedSink.isNull())
            qunsetenv("PULSE_SINK");
        else
            qputenv("PULSE_SINK", m_savedSink);
        if (!m_module.isEmpty())
            SoundServer::pactl({QStringLiteral("unload-module"), QString::fromLatin1(m_module)});
    }

    bool isLoaded() const { return !m_module.isEmpty(); }
    QString monitor() const { return QString::fromLatin1(m_name) + QStringLiteral(".monitor"); }

private:
    // Has to stay declared before m_module, whose initializer already uses the name.
    QByteArray m_name;
    QByteArray m_module;
    QByteArray m_savedSink;
};

} // namespace

TEST(SystemSound, NamedSoundsStandForThemeEvents)
{
    EXPECT_EQ(SystemSound::themeSound(QStringLiteral("Glass")), QStringLiteral("complete"));
    EXPECT_EQ(SystemSound::themeSound(QStringLiteral("Funk")), QStringLiteral("dialog-error"));
    EXPECT_TRUE(SystemSound::themeSound(QStringLiteral("Sosumi")).isEmpty());
    // The lookup is case-sensitive.
    EXPECT_TRUE(SystemSound::themeSound(QStringLiteral("glass")).isEmpty());
}

TEST(SystemSound, AnUnknownNamePlaysNothing)
{
    SystemSound sound;
    QSignalSpy finished(&sound, &SystemSound::finished);
    EXPECT_FALSE(sound.play(QStringLiteral("Sosumi")));
    // Runs the event loop, so a signal delivered late would still be counted.
    QTest::qWait(100);
    EXPECT_TRUE(finished.isEmpty());
}

TEST(SystemSound, GlassIsHeardOnTheSoundServer)
{
    OMBRIX_REQUIRE(missingPulseAudio);
    OwnSink sink;
    ASSERT_TRUE(sink.isLoaded());

    // Record the sink's monitor first, then play.
    QProcess recorder;
    recorder.start(QStringLiteral("parec"),
        {QStringLiteral("--device=") + sink.monitor(), QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
            QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    ASSERT_TRUE(recorder.waitForStarted(Bounds::hangMs));
    // Gives parec time to connect; a started process is not yet a recording one.
    QTest::qWait(500);

    SystemSound sound;
    QSignalSpy finished(&sound, &SystemSound::finished);
    ASSERT_TRUE(sound.play(QStringLiteral("Glass")));
    ASSERT_TRUE(finished.wait(Bounds::hangMs));
    EXPECT_EQ(finished.first().at(0).toString(), QStringLiteral("Glass"));
    EXPECT_TRUE(finished.first().at(1).toBool());
    // The monitor lags the sink a little.
    QByteArray recorded;
    (void)QTest::qWaitFor(
        [&] {
            // Appending before measuring rejoins a sample split between two reads. Silence peaks
            // at 0, and 1000 is about 3% of full scale.
            recorded += recorder.readAllStandardOutput();
            return peak(recorded) > 1000;
        },
        Bounds::hangMs);
    recorder.terminate();
    recorder.waitForFinished(Bounds::hangMs);
    recorded += recorder.readAllStandardOutput();
    EXPECT_GT(peak(recorded), 1000);
}

TEST(SystemSound, WithoutASoundServerNothingPlaysAndNothingWaits)
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/ombrix-test/native");
    {
        SystemSound sound;
        QSignalSpy finished(&sound, &SystemSound::finished);
        // Starting succeeds even here: the missing server shows only later, as false in the second
        // argument of finished.
        ASSERT_TRUE(sound.play(QStringLiteral("Funk")));
        EXPECT_TRUE(finished.wait(Bounds::hangMs));
        EXPECT_FALSE(finished.value(0).value(1).toBool());
    }
    if (saved.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}

TEST(SystemSound, DestroyingWhilePlayingIsSafe)
{
    OMBRIX_REQUIRE(missingPulseAudio);
    OwnSink sink;
    auto sound = std::make_unique<SystemSound>();
    ASSERT_TRUE(sound->play(QStringLiteral("Funk")));
    QTest::qWait(50);
    // The sink is declared before the sound, so it outlives it.
    sound.reset();
    QTest::qWait(100); // no late delivery to the gone object
}
