/*
 * Tests the resource readout at two levels. Tables check the static function that turns a sample
 * and a capture state into cell texts and warning flags, with no window involved. The on-screen
 * tests then load the strip of four cells and feed it from a ResourceMonitor whose readers are
 * lambdas over local variables, or from the fake capture control. Moving those variables and
 * waiting for the next poll gives exact rates, as the clock is one of them. Polling is tied to
 * visibility, and the last test counts its starts and stops.
 */
#include "Kelvane/app/resource_monitor.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/ui/menubar/resource_readout_model.h"
#include "tests/app/fake_capture_control.h"
#include "tests/support/bounds.h"
#include "tests/support/view_harness.h"

#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using State = CaptureControl::State;

constexpr int waitMs = Bounds::hangMs;
// Stands for no figure worth showing: a quiet disk, or a value that is not finite.
const QString dash = QStringLiteral("\u2014");
const QColor orange(QStringLiteral("#FF9F0A"));

// The width equals that of the window showReadout opens. No height is given, so the strip takes
// its implicit height, which a test checks.
const QByteArray readoutRoot = testRoot(R"(
    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        ResourceReadout {
            objectName: "readout"
            width: 292
            appModel: root.appModel
        }
    })");

// Depth first over the visual children, the item itself included, and the first match wins. Null
// in gives null out, so lookups can be nested. Visual children are not the same as QObject
// children, which findChild would follow.
QQuickItem *findNamed(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

// The item's Accessible attached object (Qt makes it a child of the item).
QObject *accessible(const QQuickItem *item)
{
    // The attached type belongs to Qt's private classes, so it is recognised by its class name.
    // The QByteArray makes == compare the characters and not the pointers.
    for (QObject *child : item->children()) {
        if (QByteArray(child->metaObject()->className()) == "QQuickAccessibleAttached")
            return child;
    }
    return nullptr;
}

// Both limits are exclusive: 25.0 % and 1,500,000,000 bytes are still fine, 25.1 % and one byte
// more warn.
TEST(ResourceReadoutModel, CellTextsAndWarningsTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char *what;
        // In order: CPU in percent, memory in bytes, disk in bytes per second.
        ResourceSample sample;
        QString cpu;
        bool cpuWarning;
        QString memory;
        bool memoryWarning;
        QString disk;
    };
    // Warnings depend on the raw value and not on the text, as 1.5 GB appears both with and
    // without one. Disk stays a dash up to 1024 B/s. Counts too large for a signed 64-bit number
    // are held at its maximum. A CPU or disk value that is not finite gives a dash and no warning,
    // even for plus infinity, and a negative CPU value reads as 0.0%.
    const Case cases[] = {
        {"nothing sampled yet", {0, 0, 0}, "0.0%", false, "Zero KB", false, dash},
        {"a quiet moment", {3.44, 250'000'000, 512}, "3.4%", false, "250 MB", false, dash},
        {"CPU at the threshold", {25.0, 0, 0}, "25.0%", false, "Zero KB", false, dash},
        {"CPU over it", {25.1, 0, 0}, "25.1%", true, "Zero KB", false, dash},
        {"several cores", {312.26, 0, 0}, "312.3%", true, "Zero KB", false, dash},
        {"memory at the threshold", {0, 1'500'000'000, 0}, "0.0%", false, "1.5 GB", false, dash},
        {"memory over it", {0, 1'500'000'001, 0}, "0.0%", false, "1.5 GB", true, dash},
        {"memory beyond a signed count", {0, std::numeric_limits<quint64>::max(), 0}, "0.0%", false,
            Formatters::fileSize(std::numeric_limits<std::int64_t>::max()), true, dash},
        {"disk at 1024 B/s", {0, 0, 1024}, "0.0%", false, "Zero KB", false, dash},
        {"disk at 1025 B/s", {0, 0, 1025}, "0.0%", false, "Zero KB", false, Formatters::fileSize(1025) + QStringLiteral("/s")},
        {"disk fraction dropped", {0, 0, 2'499'999.9}, "0.0%", false, "Zero KB", false, QStringLiteral("2.5 MB/s")},
        {"disk beyond every count", {0, 0, 1e300}, "0.0%", false, "Zero KB", false,
            Formatters::fileSize(std::numeric_limits<std::int64_t>::max()) + QStringLiteral("/s")},
        {"not a number", {nan, 0, nan}, dash, false, "Zero KB", false, dash},
        {"infinite", {inf, 0, inf}, dash, false, "Zero KB", false, dash},
        {"minus infinity", {-inf, 0, -inf}, dash, false, "Zero KB", false, dash},
        {"negative", {-3, 0, -5000}, "0.0%", false, "Zero KB", false, dash},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The encoder's inputs are held at idle and false, since this table looks at the other
        // three cells.
        const auto readings = ResourceReadoutModel::readings(c.sample, State::idle(), false);
        EXPECT_EQ(readings.cpuText, c.cpu);
        EXPECT_EQ(readings.cpuWarning, c.cpuWarning);
        EXPECT_EQ(readings.memoryText, c.memory);
        EXPECT_EQ(readings.memoryWarning, c.memoryWarning);
        EXPECT_EQ(readings.diskText, c.disk);
    }
}

// The hardware flag counts only while the capture is running. Starting, recovering and failed read
// Idle like a stopped one, and the reason text they carry does not reach the cell.
TEST(ResourceReadoutModel, EncoderCellTable)
{
    struct Case
    {
        State state;
        bool hardware;
        const char *text;
        bool warning;
    };
    const Case cases[] = {
        {State::running(), true, "Hardware", false},
        {State::running(), false, "Software", true},
        {State::idle(), true, "Idle", false},
        {State::idle(), false, "Idle", false},
        {State::starting(), false, "Idle", false},
        {State::recovering(QStringLiteral("display gone")), false, "Idle", false},
        {State::failed(QStringLiteral("no encoder")), false, "Idle", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto readings = ResourceReadoutModel::readings({}, c.state, c.hardware);
        EXPECT_EQ(readings.encoderText, c.text);
        EXPECT_EQ(readings.encoderWarning, c.warning);
    }
    // The accessible label is the cell's title, a colon, a space and the value.
    EXPECT_EQ(ResourceReadoutModel::accessibleLabel(QStringLiteral("CPU"), QStringLiteral("3.4%")), QStringLiteral("CPU: 3.4%"));
}

// Loads the strip and reads its cells by name. A test calls showReadout, keeps the view alive and
// asserts model before going on.
class ResourceReadoutTest : public ViewTest
{
protected:
    std::unique_ptr<QQuickView> showReadout()
    {
        auto view = views->showQml(QStringLiteral("Readout"), readoutRoot, {292, 44});
        readout = ViewHarness::item(*view, QStringLiteral("readout"));
        // The model is created by the QML as a child of the readout, so it is null when the
        // component failed to load.
        model = readout ? readout->findChild<ResourceReadoutModel *>() : nullptr;
        return view;
    }

    QQuickItem *value(const char *cell) const
    {
        // The value item has the same name in every cell, so the search starts from the cell and
        // not from the readout.
        return findNamed(findNamed(readout, QString::fromLatin1(cell)), QStringLiteral("metricValue"));
    }
    // Neither this nor colour checks for null, so the cells have to be known to exist before
    // either is called.
    QString text(const char *cell) const { return value(cell)->property("text").toString(); }
    QColor colour(const char *cell) const { return value(cell)->property("color").value<QColor>(); }
    QString accessibleName(const char *cell) const
    {
        // The accessible name sits on the cell itself, not on the value inside it.
        QObject *attached = accessible(findNamed(readout, QString::fromLatin1(cell)));
        return attached ? attached->property("name").toString() : QString();
    }

    // An unchecked downcast: it holds as long as the harness builds its model on a
    // FakeCaptureControl.
    FakeCaptureControl &capture() const { return static_cast<FakeCaptureControl &>(views->model().capture()); }
    ResourceMonitor &resources() const { return views->model().resources(); }

    // Both pointers belong to the view's tree and are dead once the view is gone.
    QQuickItem *readout = nullptr;
    ResourceReadoutModel *model = nullptr;
};

TEST_F(ResourceReadoutTest, ShowsTheMonitorsSampleAndTheEncoderInFourCells)
{
    auto view = showReadout();
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    for (const char *cell : {"cpuCell", "memoryCell", "diskCell", "encoderCell"})
        ASSERT_NE(value(cell), nullptr) << cell;
    // The window is 44 high, yet the strip keeps to its own implicit height and is not stretched.
    EXPECT_EQ(readout->height(), readout->implicitHeight());
    EXPECT_GT(readout->implicitHeight(), 20);

    // Before any sample: zeros.
    EXPECT_EQ(text("cpuCell"), QStringLiteral("0.0%"));
    EXPECT_EQ(text("memoryCell"), QStringLiteral("Zero KB"));
    EXPECT_EQ(text("diskCell"), dash);
    EXPECT_EQ(text("encoderCell"), QStringLiteral("Idle"));
    // Taken while nothing warns, this is the reference for the normal colour in the rest of the
    // test, so no theme value has to be repeated here.
    const QColor secondary = colour("cpuCell");
    EXPECT_NE(secondary, orange);

    // The four cells share the row.
    const qreal first = findNamed(readout, QStringLiteral("cpuCell"))->width();
    // Four cells in 292 leave at most 73 each; more than 60 means the width is really shared out.
    EXPECT_GT(first, 60);
    for (const char *cell : {"memoryCell", "diskCell", "encoderCell"})
        EXPECT_DOUBLE_EQ(findNamed(readout, QString::fromLatin1(cell))->width(), first) << cell;

    // A sample of our own monitor: over both thresholds, disk just above quiet.
    double cpuSeconds = 10;
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    std::uint64_t diskBytes = 4096;
    std::uint64_t memoryBytes = 1'500'000'001;
    // CPU seconds and disk bytes are running totals, so a rate needs two readings and the clock
    // time between them. Memory is shown as it is read.
    ResourceMonitor monitor({
        [&] { return std::optional<double>(cpuSeconds); },
        [&] { return std::optional<std::uint64_t>(memoryBytes); },
        [&] { return std::optional<std::uint64_t>(diskBytes); },
        [&] { return clock; },
    });
    model->setMonitor(&monitor);
    EXPECT_TRUE(monitor.isPolling()) << "the readout is on screen";
    EXPECT_FALSE(resources().isPolling()) << "the model's own monitor is let go";
    // Measured against the totals from the start of polling: 0.251 CPU seconds in one second of
    // clock time are 25.1 %, just over the limit, and 1025 bytes in that second are one more than
    // the quiet 1024.
    cpuSeconds += 0.251;
    diskBytes += 1025;
    clock = clock.addSecs(1);
    // The wait is for the CPU text alone. The other cells come from the same sample, so they are
    // checked at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("cpuCell") == QStringLiteral("25.1%"); }, waitMs));
    EXPECT_EQ(colour("cpuCell"), orange);
    EXPECT_EQ(text("memoryCell"), QStringLiteral("1.5 GB"));
    EXPECT_EQ(colour("memoryCell"), orange);
    EXPECT_EQ(text("diskCell"), QStringLiteral("1 KB/s"));
    EXPECT_EQ(colour("diskCell"), secondary) << "disk never warns";
    EXPECT_EQ(accessibleName("cpuCell"), QStringLiteral("CPU: 25.1%"));
    EXPECT_EQ(accessibleName("memoryCell"), QStringLiteral("RAM: 1.5 GB"));
    EXPECT_EQ(accessibleName("diskCell"), QStringLiteral("Disk: 1 KB/s"));

    // Buffering with a software encoder warns; stopped reads Idle whatever the flag.
    capture().setHardwareAccelerated(false);
    capture().setState(State::running());
    ASSERT_EQ(text("encoderCell"), QStringLiteral("Software"));
    EXPECT_EQ(colour("encoderCell"), orange);
    EXPECT_EQ(accessibleName("encoderCell"), QStringLiteral("Encoder: Software"));
    ViewHarness::keepShot(*view, QStringLiteral("resource_readout_warning"));

    // The flag changes while the capture is stopped; the next run has to show the new encoder.
    capture().setState(State::idle());
    capture().setHardwareAccelerated(true);
    capture().setState(State::running());
    EXPECT_EQ(text("encoderCell"), QStringLiteral("Hardware"));
    EXPECT_EQ(colour("encoderCell"), secondary);

    // An ordinary second while buffering in hardware: nothing warns.
    cpuSeconds += 0.034;
    memoryBytes = 250'000'000;
    diskBytes += 2'500'000;
    clock = clock.addSecs(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("cpuCell") == QStringLiteral("3.4%"); }, waitMs));
    EXPECT_EQ(text("memoryCell"), QStringLiteral("250 MB"));
    EXPECT_EQ(text("diskCell"), QStringLiteral("2.5 MB/s"));
    for (const char *cell : {"cpuCell", "memoryCell", "diskCell", "encoderCell"})
        EXPECT_EQ(colour(cell), secondary) << cell;
    ViewHarness::keepShot(*view, QStringLiteral("resource_readout_normal"));
    capture().setState(State::idle());
    EXPECT_EQ(text("encoderCell"), QStringLiteral("Idle"));
    EXPECT_EQ(colour("encoderCell"), secondary);

    // Back to the model's monitor.
    model->setMonitor(nullptr);
    // Null means the app model's own monitor. The local one is let go here, before it goes out of
    // scope.
    EXPECT_FALSE(monitor.isPolling());
    EXPECT_TRUE(resources().isPolling());
    // What this monitor reads is not known beforehand, so the expected text is worked out from its
    // current sample.
    EXPECT_EQ(text("memoryCell"), Formatters::fileSize(std::int64_t(resources().sample().memoryBytes)));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

// Polling costs work, so it must run while the strip can be seen and stop when it cannot.
TEST_F(ResourceReadoutTest, PollsExactlyWhileOnScreen)
{
    ASSERT_FALSE(resources().isPolling());
    // Attached before the strip is shown, so the first start is counted too.
    QSignalSpy polling(&resources(), &ResourceMonitor::isPollingChanged);
    auto view = showReadout();
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    EXPECT_TRUE(model->isActive());
    EXPECT_TRUE(resources().isPolling());
    EXPECT_EQ(polling.count(), 1);

    // The panel's window hidden and shown again, twice: one loop at a time.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        view->hide();
        EXPECT_FALSE(model->isActive());
        EXPECT_FALSE(resources().isPolling()) << "stopped once hidden";
        view->show();
        // Showing a window takes effect only once the window system exposes it, hence the wait;
        // hiding is checked straight away.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), Bounds::hangMs));
        EXPECT_TRUE(resources().isPolling());
    }
    // One start at first, then a stop and a start in each of two rounds: 1 + 2 × 2 = 5.
    EXPECT_EQ(polling.count(), 5) << "every start and stop once, never a second loop";

    // The strip itself hidden inside a shown window.
    readout->setVisible(false);
    // Hiding the item alone has to stop the polling too, although its window stays up.
    EXPECT_FALSE(resources().isPolling());
    readout->setVisible(true);
    EXPECT_TRUE(resources().isPolling());

    // A window that goes while shown leaves nothing running.
    view.reset();
    // Destroying the window is the last stop. The monitor and the spy do not belong to the view,
    // so they can still be read; readout and model no longer can.
    EXPECT_FALSE(resources().isPolling());
    // The five from before, then hidden, shown and destroyed.
    EXPECT_EQ(polling.count(), 8);
}

} // namespace
