/*
 * A non-blocking IPv4 TCP peer on loopback that a test drives by hand. It sends in bounded steps
 * and reads only when asked and only as much as allowed, so the server's sends can be left backed
 * up. It counts the bytes received and keeps up to m_keepBytes of the first ones. m_ended latches
 * once a send fails or a read meets an end or a reset; after that, the read and close queries
 * report the end without touching the socket.
 */
#include "crawpeer.h"

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

CRawPeer::CRawPeer(int receiveBuffer)
    : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    , m_ended(false)
    , m_received(0)
    , m_keepBytes(0)
{
    // The buffer is set before connecting, so it holds from the start of the connection.
    if (m_fd >= 0 && receiveBuffer > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
}

CRawPeer::~CRawPeer()
{
    close();
}

bool CRawPeer::connectTo(quint16 port)
{
    if (m_fd < 0)
        return false;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        return true;
    // A loopback connect may finish at once. Otherwise it is in progress: wait up to 5 s for
    // writability, then SO_ERROR tells whether it succeeded.
    if (errno != EINPROGRESS)
        return false;
    pollfd p {m_fd, POLLOUT, 0};
    if (::poll(&p, 1, 5000) != 1)
        return false;
    int error = 0;
    socklen_t len = sizeof error;
    return ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

quint16 CRawPeer::localPort() const
{
    sockaddr_in addr {};
    socklen_t len = sizeof addr;
    // 0 means no port: the socket is closed or getsockname failed.
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

void CRawPeer::setReceiveBuffer(int bytes)
{
    if (m_fd >= 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

qint64 CRawPeer::sendSome(const QByteArray &bytes)
{
    if (!isOpen())
        return -1;
    // MSG_NOSIGNAL turns a send on a reset connection into an error instead of SIGPIPE. A full
    // send buffer yields 0, not failure.
    const ssize_t n = ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    if (n >= 0)
        return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    m_ended = true;
    return -1;
}

bool CRawPeer::sendAll(const QByteArray &bytes, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // Sends at most 1 MiB per call. The deadline is checked only after a partial send, with
        // waits of at most 100 ms for room.
        const qint64 n = sendSome(bytes.mid(sent, 1 << 20));
        if (n < 0)
            return false;
        sent += n;
        if (sent == bytes.size())
            break;
        if (deadline.hasExpired())
            return false;
        pollfd p {m_fd, POLLOUT, 0};
        ::poll(&p, 1, int(qMin<qint64>(deadline.remainingTime(), 100)));
    }
    return true;
}

bool CRawPeer::poll(int timeoutMs)
{
    return pollAtMost(-1, timeoutMs);
}

bool CRawPeer::pollAtMost(qint64 maxBytes, int timeoutMs)
{
    if (m_fd < 0 || m_ended)
        return true;
    pollfd p {m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[65536];
    qint64 taken = 0;
    // Reads until the socket would block (false), maxBytes are taken (false), or an end is seen
    // (true); a negative maxBytes means no bound. For example, maxBytes 100000 reads 65536 and
    // then 34464 bytes.
    while (maxBytes < 0 || taken < maxBytes) {
        const size_t want
            = maxBytes < 0 ? sizeof buffer : size_t(qMin<qint64>(qint64(sizeof buffer), maxBytes - taken));
        const ssize_t n = ::recv(m_fd, buffer, want, 0);
        if (n > 0) {
            taken += n;
            m_received += n;
            if (m_kept.size() < m_keepBytes)
                m_kept.append(buffer, qsizetype(qMin<qint64>(n, m_keepBytes - m_kept.size())));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (n < 0 && errno == EINTR)
            continue;
        // recv returning 0 is an orderly end; any other error is taken as a reset.
        m_ended = true; // an orderly end or a reset
        return true;
    }
    return false;
}

bool CRawPeer::waitEnded(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Polls in steps of at most 100 ms. Each step reads and discards data, so an end queued behind
    // unread bytes is still reached.
    while (!poll(int(qBound<qint64>(0, deadline.remainingTime(), qint64(100))))) {
        if (deadline.hasExpired())
            return false;
    }
    return true;
}

bool CRawPeer::remoteClosed() const
{
    if (m_fd < 0 || m_ended)
        return true;
    pollfd p {m_fd, POLLRDHUP, 0};
    // A zero-timeout check: a peer shutdown, hang-up or error shows even while data is still
    // unread.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

qint64 CRawPeer::pending() const
{
    int n = 0;
    // The bytes waiting in the receive queue; -1 once closed.
    if (m_fd < 0 || ::ioctl(m_fd, FIONREAD, &n) != 0)
        return -1;
    return n;
}

void CRawPeer::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Resetting to -1 keeps a second close, such as the destructor's, from closing a descriptor
    // number since reused.
    m_fd = -1;
}
