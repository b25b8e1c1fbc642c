#pragma once

#include "Kelvane/games/game_detector.h"
#include "tests/support/bounds.h"

#include <QFuture>
#include <QPromise>
#include <QTest>

#include <memory>
#include <vector>

// A running application as the tests need it: regular unless told.
inline GameApplication makeApplication(
    pid_t pid, const char *name, std::optional<QString> bundleID = std::nullopt, bool isRegular = true, bool isActive = false)
{
    GameApplication application;
    application.processIdentifier = pid;
    application.name = QString::fromUtf8(name);
    application.bundleIdentifier = std::move(bundleID);
    application.isRegular = isRegular;
    application.isActive = isActive;
    return application;
}

// Sources for a GameDetector that a test sets and holds: the applications
// and session snapshot it hands out, the real detection rules, counts of
// calls, and scans that wait until the test releases them.
struct DetectorSources
{
    std::vector<GameApplication> apps;
    GameSessionSnapshot snapshot {GameSessionSnapshot::State::ready, {}};
    bool holdScans = false;

    int applicationCalls = 0;
    int scanCalls = 0;
    int sessionCalls = 0;
    QSet<QString> lastSelected;
    GameSessionOptions lastOptions;

    struct HeldScan
    {
        std::shared_ptr<QPromise<GameDetectionResult>> promise;
        GameDetectionResult result;
    };
    std::vector<HeldScan> held;

    GameDetector::Sources sources()
    {
        return GameDetector::Sources {
            [this] {
                ++applicationCalls;
                return QtFuture::makeReadyFuture(apps);
            },
            [this](std::vector<GameApplication> given, QSet<QString> selected) {
                ++scanCalls;
                lastSelected = selected;
                GameDetectionResult result = GameDetectionRules::detect(given, selected);
                if (!holdScans)
                    return QtFuture::makeReadyFuture(result);
                auto promise = std::make_shared<QPromise<GameDetectionResult>>();
                promise->start();
                held.push_back({promise, result});
                return promise->future();
            },
            [this](GameSessionOptions options) {
                ++sessionCalls;
                lastOptions = options;
                return QtFuture::makeReadyFuture(snapshot);
            },
        };
    }

    // Lets the oldest held scan finish.
    void release()
    {
        HeldScan scan = held.front();
        held.erase(held.begin());
        scan.promise->addResult(scan.result);
        scan.promise->finish();
    }
};

template<typename T> bool finishes(const QFuture<T> &future)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, Bounds::hangMs);
}
