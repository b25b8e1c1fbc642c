/*
 * Holds the state of the capture page: its status line, the buffer's fill, the column widths and
 * the picker of capture sources. Most values are computed from the current model when read, so the
 * signals only tell QML to read again, and setAppModel links the model's signals to the page's
 * own. The picker combines a target list loaded through UtilityWork with a selected ID that may be
 * missing from that list. Visibility, reported by the observer, begins and ends the statistics
 * updates under the page's consumer ID.
 */
#include "capture_page_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/capture/shareable_content_provider.h"
#include "platform/core/utility_work.h"
#include "theme/appearance_settings.h"
#include "workspace_visibility_observer.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

// A source's name on one line: a window title with line breaks would
// stretch the picker's rows.
QString oneLine(QString name)
{
    // Characters are swapped one for one, so the length stays the same: a carriage return with a
    // line feed becomes two spaces.
    for (QChar &c : name) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return name;
}

// Reduces the provider's error to its text, the only part the page keeps. It runs as the work that
// refreshTargets starts, and touches no member of the page.
std::expected<std::vector<CaptureTargetChoice>, QString> systemTargets()
{
    auto targets = ShareableContentProvider::availableTargets();
    if (!targets)
        return std::unexpected(targets.error().errorDescription());
    return std::move(*targets);
}

} // namespace

// The consumer ID is a fresh UUID, so each page begins and ends statistics updates under a name of
// its own.
CapturePageModel::CapturePageModel(QObject *parent)
    : QObject(parent)
    , m_targetList(&systemTargets)
    , m_consumer(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
{
    // Signals are chained to signals here, so code that emits captureChanged or refreshChanged
    // need not emit controlsChanged as well.
    connect(this, &CapturePageModel::captureChanged, this, &CapturePageModel::controlsChanged);
    connect(this, &CapturePageModel::refreshChanged, this, &CapturePageModel::controlsChanged);
    // The unavailable entry comes and goes with the selection.
    connect(this, &CapturePageModel::selectionChanged, this, &CapturePageModel::entriesChanged);
}

CapturePageModel::~CapturePageModel()
{
    // Takes back the callback that captures this page, which the observer could otherwise call
    // after the page is gone. Done first, it also cannot begin the updates again after they are
    // ended below.
    setObserver(nullptr);
    if (m_model)
        m_model->endStatisticsUpdates(m_consumer);
}

void CapturePageModel::setAppModel(AppModel *model)
{
    if (m_model == model)
        return;
    if (m_model) {
        // The old model has to be released before the pointer is replaced: its updates end under
        // this consumer ID, and both disconnects drop every connection to this page, or the former
        // model would keep driving it.
        m_model->endStatisticsUpdates(m_consumer);
        disconnect(&m_model->settings(), nullptr, this, nullptr);
        disconnect(m_model, nullptr, this, nullptr);
    }
    m_model = model;
    if (m_model) {
        connect(m_model, &AppModel::lastMessageChanged, this, &CapturePageModel::statusChanged);
        connect(m_model, &AppModel::bufferStatisticsChanged, this, &CapturePageModel::fillChanged);
        connect(m_model, &AppModel::captureChanged, this, &CapturePageModel::captureChanged);
        SettingsStore *settings = &m_model->settings();
        connect(settings, &SettingsStore::replayDurationChanged, this, &CapturePageModel::fillChanged);
        connect(settings, &SettingsStore::appearanceChanged, this, &CapturePageModel::layoutChanged);
    }
    // Everything read from the model may differ now, so all of it is announced, also for a null
    // model, where the getters fall back to empty or zero values. The last signal brings
    // controlsChanged with it.
    Q_EMIT appModelChanged();
    Q_EMIT statusChanged();
    Q_EMIT fillChanged();
    Q_EMIT layoutChanged();
    Q_EMIT captureChanged();
}

WorkspaceVisibilityObserver *CapturePageModel::observer() const
{
    return m_observer;
}

void CapturePageModel::setObserver(WorkspaceVisibilityObserver *observer)
{
    if (m_observer == observer)
        return;
    // The old observer loses its callback before the new one gets it, or both would switch the
    // statistics.
    if (m_observer)
        m_observer->setOnVisibility({});
    m_observer = observer;
    if (m_observer)
        m_observer->setOnVisibility([this](bool visible) { updateStatistics(visible); });
    Q_EMIT observerChanged();
}

// MARK: - Heading and status

bool CapturePageModel::hasStatus() const
{
    return m_model && m_model->lastMessage().has_value();
}

QString CapturePageModel::statusText() const
{
    // The message is optional, so it is read only after hasStatus has found both a model and a
    // message.
    return hasStatus() ? m_model->lastMessage()->text : QString();
}

QString CapturePageModel::statusSymbol() const
{
    // Only a failure gets the triangle; a message of another kind gets the checkmark.
    if (!hasStatus())
        return {};
    return statusIsFailure() ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("checkmark.circle");
}

bool CapturePageModel::statusIsFailure() const
{
    return hasStatus() && m_model->lastMessage()->kind == StatusMessage::Kind::failure;
}

// MARK: - Buffer and layout

double CapturePageModel::fill(double bufferedSeconds, double replaySeconds)
{
    // The negated comparison catches a NaN length along with zero and negative ones, so the
    // division is never by zero. 15 seconds of 60 give 0.25, and 90 of 60 are held to 1.
    if (!(replaySeconds > 0) || std::isnan(bufferedSeconds))
        return 0;
    return std::clamp(bufferedSeconds / replaySeconds, 0.0, 1.0);
}

double CapturePageModel::fill() const
{
    if (!m_model)
        return 0;
    return fill(m_model->bufferStatistics().bufferedSeconds, m_model->settings().replayDuration().rawValue);
}

void CapturePageModel::setPageWidth(double width)
{
    if (width == m_pageWidth)
        return;
    m_pageWidth = width;
    Q_EMIT layoutChanged();
}

double CapturePageModel::contentWidth() const
{
    // The padding is taken off both sides; a page narrower than that gets 0, not a negative width.
    return std::max(0.0, m_pageWidth - 2 * pagePadding());
}

double CapturePageModel::heroWidth() const
{
    // In two columns the hero, one spacing and the side column fill the content width: with a
    // content width of 1000, a side column of 300 and a spacing of 20, the hero gets 680.
    return isTwoColumn() ? std::max(0.0, contentWidth() - sideColumnWidth() - spacing()) : contentWidth();
}

double CapturePageModel::profileWidth() const
{
    return isTwoColumn() ? sideColumnWidth() : contentWidth();
}

double CapturePageModel::lowerCardWidth() const
{
    // Two equal cards share the row with one spacing between them: 1000 with a spacing of 20 gives
    // 490 each.
    return isTwoColumn() ? std::max(0.0, (contentWidth() - spacing()) / 2) : contentWidth();
}

int CapturePageModel::spacing() const
{
    // The leading colons pick the free function; without them the name would find this member,
    // which takes no argument.
    return ::spacing(m_model ? m_model->settings().appearance().density : WorkspaceDensity::comfortable);
}

// MARK: - Statistics and appearance

void CapturePageModel::updateStatistics(bool visible)
{
    if (!m_model)
        return;
    if (visible)
        m_model->beginStatisticsUpdates(m_consumer);
    else
        m_model->endStatisticsUpdates(m_consumer);
}

void CapturePageModel::appear()
{
    // Takes over the model's choice without going through pick, which would send it back to the
    // model. If the model has none, the page's selection stays as it is.
    if (m_model && m_model->selectedCaptureTarget())
        setSelectedID(captureChoiceIdentifier(*m_model->selectedCaptureTarget()));
}

void CapturePageModel::disappear()
{
    // The observer keeps its callback, so a later report of visibility begins the updates again.
    updateStatistics(false);
}

// MARK: - Picker

bool CapturePageModel::listsSelection() const
{
    // The automatic choice counts as listed even while the target list is empty.
    return m_selectedID == automaticCaptureChoice
        || std::ranges::any_of(m_targets, [&](const CaptureTargetChoice &choice) { return choice.id == m_selectedID; });
}

QStringList CapturePageModel::entryTitles() const
{
    QStringList titles {automaticTitle()};
    for (const CaptureTargetChoice &choice : m_targets)
        titles << oneLine(choice.name);
    // A selected source that has left the list gets an entry of its own at the end, so the picker
    // can still show it.
    if (!listsSelection())
        titles << unavailableTitle();
    return titles;
}

QStringList CapturePageModel::entryIDs() const
{
    // The order and the extra entry must match entryTitles, as an index means the same entry in
    // both. With targets A and B and a missing C selected, the IDs are automatic, A, B, C and
    // selectedIndex is 3.
    QStringList ids {automaticCaptureChoice};
    for (const CaptureTargetChoice &choice : m_targets)
        ids << choice.id;
    if (!listsSelection())
        ids << m_selectedID;
    return ids;
}

int CapturePageModel::selectedIndex() const
{
    // Always finds a place, since an ID that is not listed is appended by entryIDs.
    return int(entryIDs().indexOf(m_selectedID));
}

bool CapturePageModel::isCaptureActive() const
{
    return m_model && m_model->capture().state().isActive();
}

void CapturePageModel::setSelectedID(const QString &id)
{
    if (id == m_selectedID)
        return;
    m_selectedID = id;
    Q_EMIT selectionChanged();
}

void CapturePageModel::refreshTargets()
{
    // One refresh at a time: a request made during another is dropped, not queued.
    if (m_isRefreshing)
        return;
    m_isRefreshing = true;
    Q_EMIT refreshChanged();
    // The watch belongs to this page: a page gone meanwhile hears nothing.
    UtilityWork::whenFinished(
        UtilityWork::run(m_targetList), this, [this](std::expected<std::vector<CaptureTargetChoice>, QString> result) {
            if (result) {
                // Compared before the move below, which leaves the result's list without usable
                // contents.
                const bool changed = *result != m_targets;
                m_targets = std::move(*result);
                m_targetError.clear();
                if (changed)
                    Q_EMIT entriesChanged();
                // The picked entry's place may have moved.
                Q_EMIT selectionChanged();
            } else {
                // A failure leaves the previous targets in place, so the picker keeps its entries
                // beside the error.
                m_targetError = result.error();
            }
            // Cleared before the signals, so a slot on either of them can start the next refresh.
            m_isRefreshing = false;
            Q_EMIT refreshChanged();
            Q_EMIT refreshFinished();
        });
}

void CapturePageModel::pick(const QString &id)
{
    const auto listed = std::ranges::find(m_targets, id, &CaptureTargetChoice::id);
    // An ID that is neither automatic nor in the list changes nothing, on the page or in the
    // model. This covers the unavailable entry, which has no target to hand over.
    if (id != automaticCaptureChoice && listed == m_targets.end())
        return;
    // The page's selection moves at once, and does so even without a model.
    setSelectedID(id);
    if (!m_model)
        return;
    // The model keeps only the last of picks made in quick succession.
    m_model->selectCaptureTarget(listed != m_targets.end() ? std::optional(listed->target) : std::nullopt);
}

void CapturePageModel::pickIndex(int index)
{
    // The range check turns away -1, a picker's usual index for no choice, as well as an index
    // from a longer, earlier list.
    const QStringList ids = entryIDs();
    if (index >= 0 && index < ids.size())
        pick(ids[index]);
}
