/*
 * Builds a snapshot of monitors, client windows and their owning applications over an X connection
 * opened for that one call. current() reads the monitors, looks up the atoms, finds the window
 * list, sends the requests for all windows and then collects the replies in the same order. The
 * helpers turn raw property replies into bytes, words, titles and a layer, with an empty value for
 * a missing property. Failing to connect, to read the monitors or to list the root's children ends
 * the call with an error, while a window that vanishes midway is skipped.
 */
#include "platform/screen/shareable_content.h"

#include "platform/applications/application_identity.h"
#include "platform/screen/x11_connection.h"

#include <QList>

#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// Property lengths are requested in 32-bit units, so this is 4096 bytes. A UTF-16 unit needs at
// most 3 bytes of UTF-8, so 1024 characters fit in 3072 and the cut made here falls beyond the one
// in cleanTitle, unless control characters are removed.
constexpr uint32_t titleLimitWords = 1024; // 4 KiB of title text
constexpr int titleLimitCharacters = 1024;

// Positions in the list of names that current() passes to atoms(). Only the order ties the two
// together: typeDock is 7 and "_NET_WM_WINDOW_TYPE_DOCK" must stay the eighth name. Insert or move
// entries in both places.
enum AtomIndex {
    netClientList,
    netWmName,
    utf8String,
    netWmPid,
    netWmWindowType,
    netWmState,
    typeDesktop,
    typeDock,
    typeToolbar,
    typeMenu,
    typeUtility,
    typeSplash,
    typeDropdownMenu,
    typePopupMenu,
    typeTooltip,
    typeNotification,
    typeCombo,
    typeDnd,
    stateHidden,
    stateAbove,
    stateBelow,
    stateSkipTaskbar,
    netActiveWindow,
    atomCount
};

// The pending replies for one window. The seven property cookies share a type, so swapping two of
// them here or in the initializer in current() still compiles but mixes up the values.
struct WindowRequests
{
    uint32_t window = 0;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t position;
    xcb_get_property_cookie_t netName, name, pid, windowClass, machine, type, state;
};

QByteArray propertyBytes(xcb_connection_t *c, xcb_get_property_cookie_t cookie, uint32_t *type = nullptr)
{
    X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    // Set before the format check, so the caller learns the type even when the bytes are rejected,
    // and XCB_ATOM_NONE when there is no reply.
    if (type)
        *type = reply ? reply->type : uint32_t(XCB_ATOM_NONE);
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
}

std::vector<uint32_t> propertyWords(xcb_connection_t *c, xcb_get_property_cookie_t cookie)
{
    X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32)
        return {};
    const auto *words = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 8 bytes give 2 words. xcb packs format 32 as real 32-bit values,
    // unlike Xlib's longs.
    return std::vector<uint32_t>(words, words + xcb_get_property_value_length(reply.get()) / 4);
}

bool contains(const std::vector<uint32_t> &list, uint32_t value)
{
    // Zero is no atom, so an atom entry of 0 must not match a stray zero in a property.
    return value != 0 && std::ranges::find(list, value) != list.end();
}

// The type decides before the states: a dock that is also kept above gets the dock layer, not
// floating. Above wins if both above and below are set.
int layerOf(const std::vector<uint32_t> &types, const std::vector<uint32_t> &states, const std::vector<uint32_t> &atoms)
{
    // The first listed type is the preferred one (EWMH).
    for (const uint32_t type : types) {
        if (type == atoms[typeDock])
            return WindowLayer::dock;
        if (type == atoms[typeNotification])
            return WindowLayer::notification;
        if (type == atoms[typeToolbar] || type == atoms[typeMenu] || type == atoms[typeUtility])
            return WindowLayer::floating;
        if (type == atoms[typeDropdownMenu] || type == atoms[typePopupMenu] || type == atoms[typeTooltip] || type == atoms[typeCombo]
            || type == atoms[typeDnd] || type == atoms[typeSplash])
            return WindowLayer::popUpMenu;
        // The first real type ends the search: with {normal, dock} the later dock entry is ignored
        // and the states decide.
        if (type != 0)
            break; // normal, dialog or a type of its own: an application window
    }
    if (contains(states, atoms[stateAbove]))
        return WindowLayer::floating;
    if (contains(states, atoms[stateBelow]))
        return WindowLayer::below;
    return WindowLayer::normal;
}

QByteArray localHostName()
{
    char name[256] = {};
    // The buffer is zeroed and its last byte held back, so even a cut name ends in NUL. After a
    // failure the empty result matches no named machine, and windows that name one get no pid.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return QByteArray(name);
}

// WM_CLIENT_MACHINE as clients set it: Xlib, GTK and SDL give the host name
// without a terminating NUL, some toolkits with one. The property's length
// is what counts.
QByteArray clientMachine(const QByteArray &value)
{
    const qsizetype end = value.indexOf('\0');
    return end < 0 ? value : value.first(end);
}

// WM_NAME as UTF-8: Latin-1 STRING, or UTF8_STRING as SDL sets it.
QByteArray legacyTitle(const QByteArray &value, uint32_t type, uint32_t utf8Type)
{
    if (type == utf8Type)
        return value;
    // Other encodings, such as COMPOUND_TEXT, are not decoded and give an empty title.
    return type == XCB_ATOM_STRING ? QString::fromLatin1(value).toUtf8() : QByteArray();
}

} // namespace

QString ShareableContent::cleanTitle(const QByteArray &utf8)
{
    QString title = QString::fromUtf8(utf8);
    title.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    // Counted after the control characters are gone: 1030 units with 10 line breaks among them
    // shrink to 1020 and are not cut.
    if (title.size() > titleLimitCharacters)
        title.truncate(titleLimitCharacters);
    return title;
}

std::expected<ShareableContent, ScreenError> ShareableContent::current(bool onScreenWindowsOnly)
{
    auto connection = X11Connection::open();
    if (!connection)
        return std::unexpected(connection.error());
    xcb_connection_t *c = connection->get();
    const uint32_t root = connection->root();

    ShareableContent content;
    auto monitors = connection->monitors();
    if (!monitors)
        return std::unexpected(monitors.error());
    for (const auto &monitor : *monitors)
        content.displays.push_back(ScreenDisplay {monitor.id, monitor.name, monitor.frame, monitor.isPrimary});

    const std::vector<uint32_t> atoms = connection->atoms({"_NET_CLIENT_LIST", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID",
        "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
        "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO",
        "_NET_WM_WINDOW_TYPE_DND", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR",
        "_NET_ACTIVE_WINDOW"});

    // The window manager's client list; without a window manager the
    // clients are the root's own children.
    const auto activeCookie = xcb_get_property(c, 0, root, atoms[netActiveWindow], XCB_ATOM_WINDOW, 0, 1);
    // The active window was requested just before, so both replies share one wait. The limit of
    // 65536 words leaves room for as many window ids.
    std::vector<uint32_t> clients = propertyWords(c, xcb_get_property(c, 0, root, atoms[netClientList], XCB_ATOM_WINDOW, 0, 65536));
    if (const std::vector<uint32_t> active = propertyWords(c, activeCookie); !active.empty())
        content.activeWindow = active.front();
    const bool managed = !clients.empty();
    // A missing list and an empty one look the same here, so both fall back to the root's
    // children, which the server returns in stacking order, bottom first.
    if (!managed) {
        X11Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (!tree)
            return std::unexpected(
                ScreenError {connection->hasFailed() ? ScreenError::Code::connectionLost : ScreenError::Code::grabFailed});
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        clients.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }

    std::vector<WindowRequests> requests;
    requests.reserve(clients.size());
    // Ten requests per window go out before any of their replies is read. For 50 windows that is
    // 500 requests with roughly one wait, instead of 500 waits.
    for (const uint32_t window : clients) {
        const auto property
            = [&](uint32_t atom, uint32_t type, uint32_t words) { return xcb_get_property(c, 0, window, atom, type, 0, words); };
        requests.push_back(WindowRequests {window, xcb_get_window_attributes(c, window), xcb_get_geometry(c, window),
            xcb_translate_coordinates(c, window, root, 0, 0), property(atoms[netWmName], atoms[utf8String], titleLimitWords),
            property(XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, titleLimitWords), property(atoms[netWmPid], XCB_ATOM_CARDINAL, 1),
            property(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256), property(XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 256),
            property(atoms[netWmWindowType], XCB_ATOM_ATOM, 32), property(atoms[netWmState], XCB_ATOM_ATOM, 32)});
    }

    const QByteArray hostName = localHostName();
    const QRect screenArea = connection->rootGeometry();
    // Keeps failed reads too, as an empty optional, so each process is looked up once however many
    // windows it has.
    std::map<pid_t, std::optional<ApplicationIdentity>> identities;
    // Holds positions in content.applications rather than pointers, which would dangle when the
    // vector grows.
    std::map<pid_t, std::size_t> applicationIndex;
    for (const WindowRequests &r : requests) {
        // Replies are read for every request, so none is left queued.
        X11Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, r.attributes, nullptr));
        X11Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, r.geometry, nullptr));
        X11Reply<xcb_translate_coordinates_reply_t> position(xcb_translate_coordinates_reply(c, r.position, nullptr));
        const QByteArray netName = propertyBytes(c, r.netName);
        uint32_t nameType = XCB_ATOM_NONE;
        const QByteArray name = propertyBytes(c, r.name, &nameType);
        const std::vector<uint32_t> pidWords = propertyWords(c, r.pid);
        const QByteArray windowClass = propertyBytes(c, r.windowClass);
        const QByteArray machine = propertyBytes(c, r.machine);
        const std::vector<uint32_t> types = propertyWords(c, r.type);
        const std::vector<uint32_t> states = propertyWords(c, r.state);

        if (!attributes || !geometry || !position)
            continue; // destroyed while we asked
        if (!managed && (attributes->override_redirect || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY))
            continue; // menus and helper windows, not clients
        // Searches the whole type list, while layerOf stops at the first real type.
        if (contains(types, atoms[typeDesktop]))
            continue;

        ScreenWindow window;
        window.id = r.window;
        window.title = cleanTitle(netName.isEmpty() ? legacyTitle(name, nameType, atoms[utf8String]) : netName);
        // The geometry's own x and y count from the parent, often a window manager's frame, so the
        // position comes from translating the window's (0, 0) to the root.
        window.frame = QRect(position->dst_x, position->dst_y, geometry->width, geometry->height);
        // Viewable means that the window and its ancestors are mapped; one covered by others still
        // counts as on screen. One that starts at x = 1920 on a root 1920 wide does not.
        window.isOnScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !contains(states, atoms[stateHidden])
            && window.frame.intersects(screenArea);
        window.layer = layerOf(types, states, atoms);
        window.skipsTaskbar = contains(states, atoms[stateSkipTaskbar]);
        // WM_CLASS is two NUL-terminated strings: "app\0App\0" splits into "app", "App" and an
        // empty rest. value() gives an empty array for a part that is absent.
        const QList<QByteArray> classParts = windowClass.split('\0');
        window.instanceName = cleanTitle(classParts.value(0));
        window.className = cleanTitle(classParts.value(1));
        // A process id only means something on the machine that owns it.
        const bool local = machine.isEmpty() || clientMachine(machine) == hostName;
        // The bounds keep the cast to a signed pid_t positive; 0xffffffff would otherwise become
        // -1. A rejected value leaves pid at 0, unknown.
        if (!pidWords.empty() && local && pidWords.front() > 0 && pidWords.front() < 0x7fffffff)
            window.pid = pid_t(pidWords.front());

        // Comes before the applications are collected, so a process with no window on screen is
        // not listed in this mode.
        if (onScreenWindowsOnly && !window.isOnScreen)
            continue;

        if (window.pid > 0) {
            auto [known, isNew] = identities.try_emplace(window.pid);
            if (isNew)
                known->second = ApplicationIdentity::read(window.pid);
            const std::optional<ApplicationIdentity> &identity = known->second;
            // The size before the push is the index the new entry will get. A second window of the
            // same process finds that index and adds nothing.
            auto [it, inserted] = applicationIndex.try_emplace(window.pid, content.applications.size());
            if (inserted) {
                // Without an identity the window's class serves as the name. The class comes from
                // the first listed window of the process, and later windows do not change it.
                content.applications.push_back(RunningApplication {window.pid, identity ? identity->bundleIdentifier() : QString(),
                    identity ? identity->name(window.className) : window.className});
            }
            window.owningApplication = content.applications[it->second];
            // Changes this window's owner alone. The entry in applications keeps the process's own
            // identity, so two windows with one pid can have different owners.
            if (identity && identity->streamsCloudGame(window.title)) {
                window.owningApplication = RunningApplication {window.pid, QString::fromLatin1(ApplicationIdentity::cloudStreamerBundleID),
                    QString::fromLatin1(ApplicationIdentity::cloudStreamerName)};
            }
        }
        content.windows.push_back(std::move(window));
    }
    // On a broken connection the missing replies look like destroyed windows; without this check a
    // shortened list would pass for a complete one.
    if (connection->hasFailed())
        return std::unexpected(ScreenError {ScreenError::Code::connectionLost});
    return content;
}
