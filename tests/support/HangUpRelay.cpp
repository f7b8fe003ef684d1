// HangUpRelay: accepting links, relaying their bytes and keeping the client's end of a link the
// server has closed.
#include "tests/support/HangUpRelay.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace fmdbtest {

namespace {

// Returns a connected TCP socket that the caller must close, or -1 when the lookup, the socket or
// the connect fails. Only the first address found is tried.
int connectTo(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Short-circuits when socket() failed, so a negative descriptor is neither connected nor
    // closed; either way the address list is freed below.
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

// Waits until the peer of fd has received everything sent to it (it has acknowledged every byte),
// so that what the server said before its hang-up is readable at the client's end.
void waitUntilReceived(int fd) {
    // At least 1 ms per round makes this about five seconds at the least before it gives up, so a
    // client that has stopped reading cannot hold the relay thread forever.
    for (int i = 0; i < 5000; ++i) {
        int unacknowledged = 0;
        if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0)
            return;
        ::usleep(1000);
    }
}

// Writes all of data to fd; false when the peer has gone.
bool sendAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would by default end the whole test process.
        const ssize_t sent = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        // send() may take only part: of 10000 bytes it might accept 4000, and the next round then
        // offers the remaining 6000.
        data += sent;
        size -= sent;
    }
    return true;
}

struct Link {
    int m_iClient = -1;
    int m_iServer = -1;  // -1 once the server has hung up
};

}  // namespace

// The address leaves the port at 0, so the kernel picks a free one, and getsockname() writes it
// back into the same variable for m_iPort. The pipe comes last in the chain, so on failure only
// the listening socket can need closing.
HangUpRelay::HangUpRelay(const std::string& host, const std::string& port)
    : m_strHost(host), m_strPort(port) {
    m_iListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_iListen < 0 || ::bind(m_iListen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_iListen, 16) != 0 ||
        ::getsockname(m_iListen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(m_aWake) != 0) {
        if (m_iListen >= 0)
            ::close(m_iListen);
        throw std::runtime_error("the hang-up relay cannot listen on the loopback address");
    }
    m_iPort = ntohs(address.sin_port);
    // Started last, because run() uses the listening socket and the pipe as soon as it begins.
    m_thread = std::thread([this] { run(); });
}

// The byte makes the pipe readable, which wakes the endless poll() in run(). The join must come
// before the closes, since the thread still polls these descriptors until it returns.
HangUpRelay::~HangUpRelay() {
    const char stop = 0;
    (void)::write(m_aWake[1], &stop, 1);
    m_thread.join();
    ::close(m_aWake[0]);
    ::close(m_aWake[1]);
    ::close(m_iListen);
}

// Hang-ups are counted rather than flagged, so one that came before the call is not lost. After
// two hang-ups, two calls return true at once, and a third waits for a new one. A timeout leaves
// m_nAwaited unchanged.
bool HangUpRelay::waitForServerHangUp() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool came =
        m_cond.wait_for(lock, std::chrono::seconds(10), [this] { return m_nHangUps > m_nAwaited; });
    if (came)
        ++m_nAwaited;
    return came;
}

// One thread serves every link, so links needs no lock; only the hang-up count is shared with
// waitForServerHangUp(). Each round polls, accepts at most one client, moves bytes both ways and
// then drops the links whose client has gone.
void HangUpRelay::run() {
    std::vector<Link> links;
    char buffer[16384];
    for (;;) {
        // Rebuilt each round because links come and go. Slots 0 and 1 are the pipe and the
        // listener; link i has its client at 2 + 2i and its server at 3 + 2i.
        std::vector<pollfd> watched{{m_aWake[0], POLLIN, 0}, {m_iListen, POLLIN, 0}};
        for (const Link& link : links) {
            watched.push_back({link.m_iClient, POLLIN, 0});
            watched.push_back({link.m_iServer, POLLIN, 0});  // -1: not watched
        }
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents != 0)
            break;
        if (watched[1].revents != 0) {
            const int client = ::accept(m_iListen, nullptr, nullptr);
            const int server = client >= 0 ? connectTo(m_strHost, m_strPort) : -1;
            if (server >= 0)
                links.push_back({client, server});
            else if (client >= 0)
                ::close(client);
        }
        // With one link polled the size is 4, giving (4 - 2) / 2 = 1; a link accepted just above
        // has no slot in watched and waits for the next round.
        const std::size_t watchedLinks = (watched.size() - 2) / 2;  // not those accepted now
        for (std::size_t i = 0; i < watchedLinks; ++i) {
            Link& link = links[i];
            const short fromClient = watched[2 + 2 * i].revents;
            const short fromServer = watched[3 + 2 * i].revents;
            if (fromServer != 0 && link.m_iServer >= 0) {
                const ssize_t got = ::recv(link.m_iServer, buffer, sizeof buffer, 0);
                if (got <= 0 || !sendAll(link.m_iClient, buffer, got)) {
                    // Reached when the server closes, or when the client no longer takes its
                    // bytes. The count rises only after this wait, so a test woken by it normally
                    // finds the server's last bytes already at the client.
                    waitUntilReceived(link.m_iClient);
                    ::close(link.m_iServer);
                    // From here on the client's bytes are still read but dropped, and its socket
                    // stays open so that it sees no hang-up.
                    link.m_iServer = -1;
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_nHangUps;
                    m_cond.notify_all();
                }
            }
            if (fromClient != 0) {
                const ssize_t got = ::recv(link.m_iClient, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    ::close(link.m_iClient);
                    link.m_iClient = -1;
                } else if (link.m_iServer >= 0) {
                    sendAll(link.m_iServer, buffer, got);
                }
            }
        }
        // Erasing waits until the loop above is done, as removing a link there would shift the
        // later ones away from their slots in watched.
        for (auto it = links.begin(); it != links.end();) {
            if (it->m_iClient < 0) {
                if (it->m_iServer >= 0)
                    ::close(it->m_iServer);
                it = links.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Only now do clients whose server hung up earlier see their own end close.
    for (const Link& link : links) {
        ::close(link.m_iClient);
        if (link.m_iServer >= 0)
            ::close(link.m_iServer);
    }
}

}  // namespace fmdbtest
