// Runs GoogleTest inside a Qt application on the main thread, so tests can
// drive event loops, queued calls and signal spies.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery at build time) needs no
    // application, and outside a session one would only print warnings.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // A home of this process's own: CTest runs each test as a process of
    // its own, so each starts from empty settings, caches and data folders,
    // whatever ran before or runs beside it. The X server's cookie stays
    // where it was found.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ombrix-test-home-XXXXXX"));
    if (home.isValid()) {
        const QByteArray cookie = qgetenv("HOME") + "/.Xauthority";
        if (qEnvironmentVariableIsEmpty("XAUTHORITY") && !qEnvironmentVariableIsEmpty("HOME")
            && QFile::exists(QString::fromLocal8Bit(cookie)))
            qputenv("XAUTHORITY", cookie);
        const std::pair<const char *, const char *> places[] = {{"HOME", ""}, {"XDG_CONFIG_HOME", "/.config"},
            {"XDG_DATA_HOME", "/.local/share"}, {"XDG_CACHE_HOME", "/.cache"}, {"XDG_STATE_HOME", "/.local/state"}};
        for (const auto &[name, folder] : places) {
            const QString path = home.path() + QLatin1String(folder);
            QDir().mkpath(path);
            qputenv(name, QFile::encodeName(path));
        }
    }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // Media plays through Qt's ffmpeg backend, as the program has it.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
