/*
 * Relays X11 connections between test clients and a real X server, and alters the replies about
 * one extension so that it looks absent. The constructor claims a free display number and starts a
 * thread whose poll loop owns the sessions, each a client socket paired with a server socket.
 * Bytes are buffered until a whole message is there; requests are numbered the way the server
 * numbers them, and the numbers of matching queries wait in a set until their replies come by. The
 * destructor stops the loop through a pipe and joins the thread before closing the descriptors.
 */
#include "tests/support/extension_hiding_proxy.h"

#include <QSysInfo>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::uint8_t queryExtensionOpcode = 98;
constexpr std::uint8_t replyType = 1;
// The one kind of event that can be longer than 32 bytes, so it needs the length handling of a
// reply.
constexpr std::uint8_t genericEventType = 35;

// X's local socket for display `number`, in the abstract namespace (tried
// first by xcb) or as a file.
std::pair<sockaddr_un, socklen_t> displayAddress(int number, bool abstract)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    // An abstract name begins with a NUL byte, which the zeroed address already holds.
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // Counts just the bytes of the name, since trailing zeros would become part of an abstract
    // one. Display 7 has a 17-byte path, so its abstract length is 2 + 1 + 17 = 20.
    return {address, socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size())};
}

// The caller owns the returned socket; -1 means that neither address answered.
int connectToDisplay(int number)
{
    for (const bool abstract : {true, false}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto [address, length] = displayAddress(number, abstract);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0)
            return fd;
        ::close(fd);
    }
    return -1;
}

// Copies because the field may be unaligned, and reads in host byte order. The caller must have
// checked that the bytes are there.
std::uint16_t read16(const std::string &bytes, std::size_t at)
{
    std::uint16_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

std::uint32_t read32(const std::string &bytes, std::size_t at)
{
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8.
std::size_t padded(std::size_t length)
{
    return (length + 3) & ~std::size_t(3);
}

bool writeAll(int fd, const char *data, std::size_t size)
{
    // A socket may take only part of the data, so each turn goes on where the last write ended.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

// One client's connection: whole messages are passed on, requests counted
// so that the replies to the hidden extension's queries can be told apart.
struct Session
{
    Session() = default;
    // The destructor closes both descriptors, so a copy would close them twice.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    int client = -1;
    int server = -1;
    std::string fromClient;
    std::string fromServer;
    bool clientSetUp = false;
    bool serverSetUp = false;
    // Number of the last request passed on, wrapping at 16 bits like the field in the replies. The
    // setup message is not counted, so the first request is 1.
    std::uint16_t sequence = 0;
    std::set<std::uint16_t> hiddenReplies;

    ~Session()
    {
        ::close(client);
        ::close(server);
    }

    // The length of the first message each way; 0 while too little of it
    // came to tell.
    std::size_t requestLength() const
    {
        if (!clientSetUp) {
            if (fromClient.size() < 12)
                return 0;
            // Two strings follow the 12-byte head, each padded: lengths 18 and 16 give 12 + 20 +
            // 16 = 48.
            return 12 + padded(read16(fromClient, 6)) + padded(read16(fromClient, 8));
        }
        if (fromClient.size() < 4)
            return 0;
        if (const std::uint16_t words = read16(fromClient, 2))
            return std::size_t(words) * 4;
        // BIG-REQUESTS: the length follows in a second word.
        return fromClient.size() < 8 ? 0 : std::size_t(read32(fromClient, 4)) * 4;
    }

    std::size_t answerLength() const
    {
        if (!serverSetUp)
            return fromServer.size() < 8 ? 0 : 8 + std::size_t(read16(fromServer, 6)) * 4;
        if (fromServer.size() < 32)
            return 0;
        // The top bit marks events sent by another client, so it is masked off before the type is
        // compared.
        const std::uint8_t type = fromServer[0] & 0x7f;
        return type == replyType || type == genericEventType ? 32 + std::size_t(read32(fromServer, 4)) * 4 : 32;
    }

    bool passRequests(const QByteArray &hidden)
    {
        for (std::size_t length = requestLength(); length && fromClient.size() >= length; length = requestLength()) {
            if (!clientSetUp) {
                // The read helpers assume host order, so lengths from a client of the other order
                // could not be understood.
                if (fromClient[0] != (QSysInfo::ByteOrder == QSysInfo::LittleEndian ? 'l' : 'B'))
                    return false;
                clientSetUp = true;
            } else {
                // Counts every request, because one left out would shift the match of all later
                // replies.
                ++sequence;
                if (std::uint8_t(fromClient[0]) == queryExtensionOpcode && length >= 8) {
                    // The name's length is at byte 4 and the name at byte 8; the bound below keeps
                    // the comparison within this request when more follow in the buffer.
                    const std::size_t nameLength = read16(fromClient, 4);
                    if (nameLength == std::size_t(hidden.size()) && 8 + nameLength <= length
                        && fromClient.compare(8, nameLength, hidden.constData()) == 0)
                        hiddenReplies.insert(sequence);
                }
            }
            if (!writeAll(server, fromClient.data(), length))
                return false;
            fromClient.erase(0, length);
        }
        return true;
    }

    // A waiting number is erased as its reply is altered, so a later reply that gets the same
    // number after the wrap is left alone.
    bool passAnswers()
    {
        for (std::size_t length = answerLength(); length && fromServer.size() >= length; length = answerLength()) {
            if (!serverSetUp) {
                // The setup answer starts with a status, where 1 means success and would otherwise
                // pass for a reply.
                serverSetUp = true;
            } else if ((fromServer[0] & 0x7f) == replyType && hiddenReplies.erase(read16(fromServer, 2))) {
                // present, major opcode, first event, first error
                std::memset(fromServer.data() + 8, 0, 4);
            }
            if (!writeAll(client, fromServer.data(), length))
                return false;
            fromServer.erase(0, length);
        }
        return true;
    }
};

bool readInto(int fd, std::string &buffer)
{
    char chunk[65536];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0)
        return false;
    buffer.append(chunk, std::size_t(got));
    return true;
}

} // namespace

ExtensionHidingProxy::ExtensionHidingProxy(const QString &display, const QByteArray &extension)
    : m_extension(extension)
{
    bool numbered = false;
    // Drops a screen suffix: ":3.1" gives 3.
    m_serverNumber = display.mid(1).section(u'.', 0, 0).toInt(&numbered);
    if (!display.startsWith(u':') || !numbered) {
        m_failure = QStringLiteral("not a local display: %1").arg(display);
        return;
    }
    if (::pipe2(m_stop, O_CLOEXEC) != 0) {
        m_failure = QStringLiteral("no pipe");
        return;
    }
    // A display number no server uses: binding its abstract socket is the
    // claim, so a server or proxy of another test run never shares it.
    // Below the numbers kept for displays nobody answers on.
    const int first = 40000 + int(::getpid() % 10000);
    // Starts at a number derived from the process id and wraps within 40000 to 49999: process
    // 19999 tries 49999, then 40000.
    for (int i = 0; i < 10000 && m_name.isEmpty(); ++i) {
        const int number = 40000 + (first - 40000 + i) % 10000;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto [address, length] = displayAddress(number, true);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 && ::listen(fd, 8) == 0) {
            m_listener = fd;
            m_name = u':' + QString::number(number);
        } else {
            ::close(fd);
        }
    }
    if (m_name.isEmpty()) {
        m_failure = QStringLiteral("no free display number for the proxy");
        return;
    }
    // Started last, because run() reads the listener and the pipe without a lock.
    m_thread = std::thread([this] { run(); });
}

ExtensionHidingProxy::~ExtensionHidingProxy()
{
    if (m_thread.joinable()) {
        const char stop = 0;
        // Wakes the poll, which has no timeout; the descriptors stay open until the join because
        // the thread still uses them.
        [[maybe_unused]] const ssize_t written = ::write(m_stop[1], &stop, 1);
        m_thread.join();
    }
    for (const int fd : {m_listener, m_stop[0], m_stop[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void ExtensionHidingProxy::run()
{
    // A list, since a Session can be neither copied nor moved.
    std::list<Session> sessions;
    for (;;) {
        // Rebuilt each round: the pipe, the listener, then a client and server pair for each
        // session in list order.
        std::vector<pollfd> watched {{m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const Session &session : sessions) {
            watched.push_back({session.client, POLLIN, 0});
            watched.push_back({session.server, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents)
            return;
        if (watched[1].revents & POLLIN) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? connectToDisplay(m_serverNumber) : -1;
            if (server >= 0) {
                sessions.emplace_back();
                sessions.back().client = client;
                sessions.back().server = server;
            } else if (client >= 0) {
                ::close(client);
            }
        }
        auto polled = watched.begin() + 2;
        // A session accepted this round has no polled pair yet, so the loop also ends when the
        // pairs run out. The pairs advance even when a session is erased, which keeps both in
        // step.
        for (auto session = sessions.begin(); session != sessions.end() && polled != watched.end(); polled += 2) {
            bool open = true;
            if (polled[0].revents)
                open = readInto(session->client, session->fromClient) && session->passRequests(m_extension);
            if (open && polled[1].revents)
                open = readInto(session->server, session->fromServer) && session->passAnswers();
            session = open ? std::next(session) : sessions.erase(session);
        }
    }
}
