#include "platform/desktop/system_sound.h"
#include "tests/support/test_services.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The loudest sample of 16-bit mono PCM.
int peak(const QByteArray &pcm)
{
    int loudest = 0;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        std::int16_t sample;
        std::memcpy(&sample, pcm.constData() + i, sizeof sample);
        loudest = std::max(loudest, std::abs(int(sample)));
    }
    return loudest;
}

} // namespace

TEST(SystemSound, NamedSoundsStandForThemeEvents)
{
    EXPECT_EQ(SystemSound::themeSound(QStringLiteral("Glass")), QStringLiteral("complete"));
    EXPECT_EQ(SystemSound::themeSound(QStringLiteral("Funk")), QStringLiteral("dialog-error"));
    EXPECT_TRUE(SystemSound::themeSound(QStringLiteral("Sosumi")).isEmpty());
    EXPECT_TRUE(SystemSound::themeSound(QStringLiteral("glass")).isEmpty());
}

TEST(SystemSound, AnUnknownNamePlaysNothing)
{
    SystemSound sound;
    QSignalSpy finished(&sound, &SystemSound::finished);
    EXPECT_FALSE(sound.play(QStringLiteral("Sosumi")));
    QTest::qWait(100);
    EXPECT_TRUE(finished.isEmpty());
}

TEST(SystemSound, GlassIsHeardOnTheSoundServer)
{
    OMBRIX_REQUIRE(missingPulseAudio);
    // Record the default sink's monitor first, then play.
    QProcess recorder;
    recorder.start(QStringLiteral("parec"),
        {QStringLiteral("--device=test_sink.monitor"), QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
            QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    ASSERT_TRUE(recorder.waitForStarted(5000));
    QTest::qWait(500);

    SystemSound sound;
    QSignalSpy finished(&sound, &SystemSound::finished);
    ASSERT_TRUE(sound.play(QStringLiteral("Glass")));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.first().at(0).toString(), QStringLiteral("Glass"));
    EXPECT_TRUE(finished.first().at(1).toBool());
    QTest::qWait(1000); // the monitor lags the sink a little
    recorder.terminate();
    recorder.waitForFinished(5000);
    const int heard = peak(recorder.readAllStandardOutput());
    EXPECT_GT(heard, 1000);
}

TEST(SystemSound, DestroyingWhilePlayingIsSafe)
{
    OMBRIX_REQUIRE(missingPulseAudio);
    auto sound = std::make_unique<SystemSound>();
    ASSERT_TRUE(sound->play(QStringLiteral("Funk")));
    QTest::qWait(50);
    sound.reset();
    QTest::qWait(100); // no late delivery to the gone object
}
