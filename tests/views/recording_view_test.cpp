/*
 * Shows the recording settings pane in a real window, drives it with mouse clicks and compares
 * what the QML items display with what the settings store and the pane's models hold. The fixture
 * loads the pane, finds its models in the object tree and gives the microphone control a fixed
 * inventory, so most tests know exactly which inputs exist. Settings go into the store directly or
 * through a click, and capture state is pushed in through the fake capture control; the pane is
 * expected to follow without being reloaded. A failed load leaves the fixture's pointers null, so
 * the tests that use them assert them first. The last test opens the whole settings window instead
 * and leaves the scan as it is.
 */
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_views.h"
#include "Kelvane/ui/settings/microphone_control_model.h"
#include "Kelvane/ui/settings/recording_pane_model.h"
#include "platform/audio/audio_source_watcher.h"
#include "tests/support/bounds.h"
#include "tests/support/view_harness.h"
#include "tests/views/clip_view_support.h"

#include <QFontMetricsF>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Every digit of the item's font is as wide as every other, so a value
// that changes keeps its width.
void expectTabularDigits(QQuickItem *item, const char *name)
{
    // A fatal assertion leaves only this helper; the calling test goes on to its next check.
    ASSERT_NE(item, nullptr) << name;
    const QFontMetricsF metrics(item->property("font").value<QFont>());
    // The digit 1 is usually the narrowest in a proportional font, so a run of four ones shows a
    // missing tabular setting clearly. Four other digits are sampled against it.
    const qreal ones = metrics.horizontalAdvance(QStringLiteral("1111"));
    for (const char *digits : {"0000", "2222", "5555", "8888"})
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QString::fromLatin1(digits)), ones) << name << " " << digits;
}

// The objectName is the handle by which showPane finds the pane, so the two have to stay the same.
// The rectangle comes first because later siblings are painted above earlier ones; it gives the
// screenshots the theme's background.
const QByteArray paneRoot = testRoot(R"(
    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Rectangle {
            anchors.fill: parent
            color: ProductStyle.theme.background
        }
        RecordingSettingsView {
            objectName: "recordingPane"
            anchors.fill: parent
            appModel: root.appModel
            shell: root.shell
        }
    })");

// Compared for exact equality with the color property of items, so the pane has to use these very
// channel values.
const QColor orange(0xFF, 0x9F, 0x0A);

// Visible itself and through every ancestor.
bool shown(const QQuickItem *item)
{
    // isVisible already takes the ancestors into account, but an item of zero size still counts as
    // visible to Qt, hence the size test. Null counts as not shown, so a false result does not
    // prove that the item exists.
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

void click(QQuickView &view, const QQuickItem &item)
{
    // The click goes to the window, not to the item, so Qt delivers it to whatever lies on top at
    // that point. The item's centre has to be inside the window and uncovered.
    QTest::mouseClick(&view, Qt::LeftButton, {}, ViewHarness::rectOf(item).center());
}

QString text(QQuickItem *item)
{
    // A missing item reads as an empty string, so a failed lookup ends as a failed comparison and
    // not as a crash.
    return item ? item->property("text").toString() : QString();
}

// Holds the pane and its two models for one test. A test writes the settings it wants at load time
// first, calls showPane, keeps the returned view alive and checks pane and mic before using them.
class RecordingViewTest : public ViewTest
{
protected:
    // The pane in a window tall enough for all of it; its microphone
    // control scans `inventory` instead of the sound server.
    std::unique_ptr<QQuickView> showPane(MicrophoneInventory inventory, QSize size = {760, 1320})
    {
        // Every early return below still hands back the view. The caller learns of the failure
        // from null pointers, and can then print the QML warnings.
        auto view = views->showQml(QStringLiteral("RecordingPane"), paneRoot, size);
        if (!view->rootObject())
            return view;
        // The models are looked up as QObject descendants of the pane item, so they exist only if
        // the QML created them there.
        paneView = ViewHarness::item(*view, QStringLiteral("recordingPane"));
        pane = paneView ? paneView->findChild<RecordingPaneModel *>() : nullptr;
        mic = paneView ? paneView->findChild<MicrophoneControlModel *>() : nullptr;
        if (!pane || !mic)
            return view;
        // A fixed screen size keeps the machine's own display out of the pane's figures.
        pane->setScreenPixels(QSizeF(2560, 1440));
        // The scan the control started as it was shown, then one of ours.
        mic->setScan([inventory] { return inventory; });
        // Without this, an input plugged in or removed on the machine could reach the control in
        // the middle of a test. The null slot drops every connection from this signal to mic.
        QObject::disconnect(&mic->watcher(), &AudioSourceWatcher::changed, mic, nullptr);
        mic->refreshDevices();
        if (!QTest::qWaitFor([&] { return mic->inventory() == inventory && !mic->isRefreshing(); }, Bounds::hangMs))
            mic = nullptr; // the test stops at its check of the models
        // By now the control holds the given inventory and no scan is under way, so a test can
        // read device names without waiting.
        return view;
    }

    SettingsStore &settings() const { return views->settings(); }
    FakeCaptureControl &capture() { return *views->modelHarness().capture; }

    // None of the three is owned here. They live in the view's object tree and dangle once the
    // view returned by showPane is destroyed.
    QQuickItem *paneView = nullptr;
    RecordingPaneModel *pane = nullptr;
    MicrophoneControlModel *mic = nullptr;
};

// The id comes first, then the name people see. The store and the inventory's default refer to a
// device by id, while the pickers and status lines show the name.
const MicrophoneDevice usb {QStringLiteral("alsa_input.usb"), QStringLiteral("USB Microphone")};
const MicrophoneDevice webcam {QStringLiteral("alsa_input.webcam"), QStringLiteral("Webcam")};

} // namespace

// Follows the duration through its ways in, which are chip, slider and store, and checks that
// label, chips and store agree after each step.
TEST_F(RecordingViewTest, ShowsTheSettingsAndWhatTheyCost)
{
    // Written before the pane loads, so the label's first text, 1 minute for 60 seconds, shows
    // that the stored value is read at start.
    settings().setReplayDuration(ReplayDuration {60});
    auto view = showPane({{usb, webcam}, usb.id});
    ASSERT_TRUE(pane && mic) << views->takeQmlWarnings().join(u'\n').toStdString();
    EXPECT_EQ(text(oneItem(paneView, QStringLiteral("durationLabel"))), QStringLiteral("1 minute"));
    // The test sets nothing but the duration, so these three are the values the fixture's store
    // starts with.
    EXPECT_EQ(oneItem(paneView, QStringLiteral("resolutionPicker"))->property("displayText").toString(), QStringLiteral("1080p"));
    EXPECT_EQ(oneItem(paneView, QStringLiteral("frameRatePicker"))->property("displayText").toString(), QStringLiteral("60 FPS"));
    EXPECT_EQ(oneItem(paneView, QStringLiteral("codecPicker"))->property("displayText").toString(), QStringLiteral("HEVC (H.265)"));
    // No device has been chosen, so the picker names the system default and adds the name
    // belonging to the inventory's default id.
    EXPECT_EQ(oneItem(paneView, QStringLiteral("devicePicker"))->property("displayText").toString(),
        QStringLiteral("System Default · USB Microphone"));
    // The expected text comes from the model, so this checks the binding and not the arithmetic.
    // Both cost rows contain an item called rowValue, which is why the row is looked up first.
    EXPECT_EQ(text(oneItem(oneItem(paneView, QStringLiteral("bufferMemoryRow")), QStringLiteral("rowValue"))), pane->bufferMemoryText());
    EXPECT_EQ(text(oneItem(oneItem(paneView, QStringLiteral("clipSizeRow")), QStringLiteral("rowValue"))), pane->estimatedClipSize());
    EXPECT_FALSE(shown(oneItem(paneView, QStringLiteral("encodingRow"))));
    EXPECT_FALSE(shown(oneItem(paneView, QStringLiteral("microphoneStatus"))));
    EXPECT_FALSE(shown(oneItem(paneView, QStringLiteral("unavailableNote"))));
    EXPECT_FALSE(shown(oneItem(paneView, QStringLiteral("bufferingNote"))));
    ViewHarness::keepShot(*view, QStringLiteral("recording_default"));

    // The chip titled 5m stores 300 seconds and is the one tinted.
    const QList<QQuickItem *> chips = namedItems(paneView, QStringLiteral("presetChip"));
    // The indexes below rely on the order of the chips; the fifth one, index 4, is the 5 minute
    // preset.
    ASSERT_EQ(chips.size(), 6);
    click(*view, *chips[4]);
    EXPECT_EQ(settings().replayDuration().rawValue, 300);
    EXPECT_EQ(text(oneItem(paneView, QStringLiteral("durationLabel"))), QStringLiteral("5 minutes"));
    // Kind 0 is the tinted chip and kind 1 a plain one, so exactly one chip may be tinted.
    for (int i = 0; i < chips.size(); ++i)
        EXPECT_EQ(chips[i]->property("kind").toInt(), i == 4 ? 0 : 1) << i;

    // The slider's ends: 15 seconds and 10 minutes, and no chip then.
    QQuickItem *slider = oneItem(paneView, QStringLiteral("durationSlider"));
    ASSERT_TRUE(slider);
    // QRect::right is the last pixel inside the rectangle. One pixel in from either edge is still
    // on the slider, yet close enough to give the end value itself.
    const QRect track = ViewHarness::rectOf(*slider);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(track.left() + 1, track.center().y()));
    EXPECT_EQ(settings().replayDuration().rawValue, 15);
    EXPECT_EQ(text(oneItem(paneView, QStringLiteral("durationLabel"))), QStringLiteral("15 seconds"));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(track.right() - 1, track.center().y()));
    EXPECT_EQ(settings().replayDuration().rawValue, 600);
    EXPECT_EQ(text(oneItem(paneView, QStringLiteral("durationLabel"))), QStringLiteral("10 minutes"));
    // This time the store is changed directly, and the label has to follow: 135 seconds are 2 × 60
    // + 15. No chip stands for that length, so all six must be plain.
    settings().setReplayDuration(ReplayDuration {135});
    EXPECT_EQ(text(oneItem(paneView, QStringLiteral("durationLabel"))), QStringLiteral("2 min 15 sec"));
    for (QQuickItem *chip : chips)
        EXPECT_EQ(chip->property("kind").toInt(), 1);

    // Switching system audio off changes the store and the estimate at once.
    const QString before = pane->bufferMemoryText();
    click(*view, *oneItem(paneView, QStringLiteral("systemAudioSwitch")));
    // The switch starts on, so a single click turns it off.
    EXPECT_FALSE(settings().capturesSystemAudio());
    EXPECT_NE(pane->bufferMemoryText(), before);
    // With system audio out of the sum, the memory row and the clip size row read the same.
    EXPECT_EQ(text(oneItem(oneItem(paneView, QStringLiteral("bufferMemoryRow")), QStringLiteral("rowValue"))),
        text(oneItem(oneItem(paneView, QStringLiteral("clipSizeRow")), QStringLiteral("rowValue"))));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

// These three texts change while the user drags the slider or flips a switch; digits of one width
// keep them from jittering.
TEST_F(RecordingViewTest, TheCostsAndTheLengthUseDigitsOfOneWidth)
{
    settings().setReplayDuration(ReplayDuration {60});
    auto view = showPane({{usb, webcam}, usb.id});
    ASSERT_TRUE(pane && mic) << views->takeQmlWarnings().join(u'\n').toStdString();
    expectTabularDigits(oneItem(oneItem(paneView, QStringLiteral("bufferMemoryRow")), QStringLiteral("rowValue")), "bufferMemoryRow");
    expectTabularDigits(oneItem(oneItem(paneView, QStringLiteral("clipSizeRow")), QStringLiteral("rowValue")), "clipSizeRow");
    expectTabularDigits(oneItem(paneView, QStringLiteral("durationLabel")), "durationLabel");
}

// Buffering fixes the input device and channels, so those pickers lock, while the microphone
// switch stays usable.
TEST_F(RecordingViewTest, WhileBufferingThePickersLockAndTheEncoderShows)
{
    auto view = showPane({{usb, webcam}, usb.id});
    ASSERT_TRUE(pane && mic);
    settings().setCapturesMicrophone(true);
    capture().setState(CaptureControl::State::running());
    // H.264 differs from the HEVC that the codec picker starts with, so the encoder row can only
    // read H.264 if it takes its text from the active configuration and not from the setting.
    capture().setActiveConfiguration(EncoderConfiguration {1920, 1080, 60, VideoCodec::h264, 12'441'600});
    capture().setMicrophoneStatus(MicrophoneStatus::opened(usb));

    QQuickItem *encoding = oneItem(paneView, QStringLiteral("encodingRow"));
    ASSERT_TRUE(shown(encoding));
    // Kept for the rest of the test: the same item must change its text and colour in place when
    // the hardware flag changes.
    QQuickItem *value = oneItem(encoding, QStringLiteral("rowValue"));
    EXPECT_EQ(text(value), QStringLiteral("1920×1080 · H.264 · software"));
    EXPECT_EQ(value->property("color").value<QColor>(), orange);
    EXPECT_FALSE(oneItem(paneView, QStringLiteral("devicePicker"))->isEnabled());
    EXPECT_FALSE(oneItem(paneView, QStringLiteral("channelPicker"))->isEnabled());
    EXPECT_TRUE(oneItem(paneView, QStringLiteral("microphoneSwitch"))->isEnabled());
    EXPECT_TRUE(shown(oneItem(paneView, QStringLiteral("bufferingNote"))));
    EXPECT_EQ(text(oneItem(paneView, QStringLiteral("statusText"))), QStringLiteral("Opened: USB Microphone"));
    EXPECT_EQ(oneItem(paneView, QStringLiteral("statusSymbol"))->property("name").toString(), QStringLiteral("mic"));
    ViewHarness::keepShot(*view, QStringLiteral("recording_buffering_software"));

    capture().setHardwareAccelerated(true);
    EXPECT_EQ(text(value), QStringLiteral("1920×1080 · H.264 · hardware"));
    EXPECT_NE(value->property("color").value<QColor>(), orange);
    // With the state idle and the configuration gone, the encoder row disappears and the device
    // picker unlocks again.
    capture().setState(CaptureControl::State::idle());
    capture().setActiveConfiguration(std::nullopt);
    EXPECT_FALSE(shown(encoding));
    EXPECT_TRUE(oneItem(paneView, QStringLiteral("devicePicker"))->isEnabled());
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(RecordingViewTest, ARefusalAndAMissingInputAreShownInOrange)
{
    // This id is not in the inventory given below, which is what makes the chosen microphone count
    // as unavailable.
    settings().setMicrophoneDeviceID(QStringLiteral("alsa_input.gone"));
    auto view = showPane({{usb}, usb.id});
    ASSERT_TRUE(pane && mic);
    // The answer is given inside the call, so the refusal is complete when the click returns and
    // the checks below need no waiting.
    mic->setAccessRequest([](std::function<void(bool)> answer) { answer(false); });
    QQuickItem *toggle = oneItem(paneView, QStringLiteral("microphoneSwitch"));
    click(*view, *toggle);
    EXPECT_FALSE(settings().capturesMicrophone());
    EXPECT_FALSE(toggle->property("checked").toBool()); // shows the store, not the click
    EXPECT_TRUE(shown(oneItem(paneView, QStringLiteral("microphoneStatus"))));
    EXPECT_EQ(text(oneItem(paneView, QStringLiteral("statusText"))),
        QStringLiteral("Microphone access was refused. Enable Ombrix under system settings › Privacy › Microphone."));
    EXPECT_EQ(oneItem(paneView, QStringLiteral("statusSymbol"))->property("name").toString(), QStringLiteral("mic.slash"));
    EXPECT_EQ(oneItem(paneView, QStringLiteral("devicePicker"))->property("displayText").toString(),
        QStringLiteral("Selected microphone unavailable"));
    QQuickItem *note = oneItem(paneView, QStringLiteral("unavailableNote"));
    EXPECT_TRUE(shown(note));
    EXPECT_EQ(note->property("color").value<QColor>(), orange);

    // The details start folded away; the button brings them up.
    click(*view, *oneItem(paneView, QStringLiteral("detailsButton")));
    EXPECT_TRUE(shown(oneItem(paneView, QStringLiteral("detailsText"))));
    ViewHarness::keepShot(*view, QStringLiteral("recording_refused_unavailable"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(RecordingViewTest, DeviceNamesAreShownAsPlainText)
{
    // Tags and an entity together: read as rich text, the name would lose its tags and show a bare
    // ampersand.
    const QString markup = QStringLiteral("<b>Bold</b> <font color=red>Mic</font> &amp;");
    // The prefix is 26 characters long, so the name comes to 1,000.
    const QString longName = QStringLiteral("Very long microphone name ") + QString(974, u'x');
    // The markup device is the chosen one, while the inventory's default is the long one. The
    // picker therefore shows the bare name, without the System Default prefix.
    settings().setMicrophoneDeviceID(QStringLiteral("markup"));
    auto view = showPane({{{QStringLiteral("markup"), markup}, {QStringLiteral("lines"), QStringLiteral("First line\nSecond line")},
                              {QStringLiteral("long"), longName}},
        QStringLiteral("long")});
    ASSERT_TRUE(pane && mic);
    QQuickItem *picker = oneItem(paneView, QStringLiteral("devicePicker"));
    EXPECT_EQ(picker->property("displayText").toString(), markup);
    ViewHarness::keepShot(*view, QStringLiteral("recording_device_names"));

    // The popup is reached through its property and opened by method name, as the test knows it
    // only as a QObject.
    auto *menu = picker->property("popup").value<QObject *>();
    ASSERT_TRUE(menu);
    QMetaObject::invokeMethod(menu, "open");
    // Gives the event loop time to lay out and draw the menu before the screenshot. The menu's
    // look is kept as a picture; the check after it covers QML warnings.
    QTest::qWait(50);
    ViewHarness::keepShot(*view, QStringLiteral("recording_device_menu"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(RecordingViewTest, TheSettingsWindowShowsThePaneForItsRecordingSection)
{
    // Section 1 has to be the recording section, since the two models looked up below are the
    // recording pane's.
    auto view = views->show(QUrl(QString::fromLatin1(ShellViews::SettingsWindow)), {820, 720}, {{QStringLiteral("initialSection"), 1}});
    ASSERT_TRUE(view->rootObject()) << views->takeQmlWarnings().join(u'\n').toStdString();
    auto *model = view->rootObject()->findChild<MicrophoneControlModel *>();
    ASSERT_TRUE(model);
    ASSERT_TRUE(view->rootObject()->findChild<RecordingPaneModel *>());
    // The inputs of the real sound server, or none without one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->hasInventory() && !model->isRefreshing(); }, Bounds::hangMs));
    ViewHarness::keepShot(*view, QStringLiteral("recording_settings_window"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}
