/*
 * Stages a BramixServer installation of its own (the program, a library and the shipped store
 * files) into a test directory, runs it as a child process, and probes it from outside. The
 * constructor must succeed before anything else. addClients and publishUpdate write store files
 * directly, without the server. start hands the server the test's platform root plus the variables
 * given by setEnv. The remaining probes read the store files, /proc figures of the process and the
 * kernel's socket table; the static ones act on whatever listens on the server port.
 */
#include "cfaultserver.h"

#include "cmessages.h"
#include "cshortframe.h"
#include "cshortframereader.h"
#include "ctestmemory.h"
#include "ctestxml.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

#include <sys/resource.h>

namespace {

// Store files copied with the program; they are the only .xml files until clients are added.
const QStringList kShipped {QStringLiteral("list.xml"), QStringLiteral("configtempl.xml"), QStringLiteral("uplist.xml"),
    QStringLiteral("updateLog.xml")};

} // namespace

CFaultServer::CFaultServer()
{
    // On failure m_dir stays empty, so isValid() is false.
    if (!m_env.isValid())
        return;
    const QString dir = m_env.filePath(QStringLiteral("server"));
    QStringList staged {QStringLiteral("BramixServer"), QStringLiteral("libadvapi32.so")};
    staged += kShipped;
    // m_dir is set only when copyStaged reports success, so isValid() follows it.
    if (CTestEnvironment::copyStaged(staged, dir))
        m_dir = dir;
}

CFaultServer::~CFaultServer()
{
    kill();
}

bool CFaultServer::addClients(const QStringList &uuids)
{
    QByteArray pcs;
    const QByteArray templ = CTestEnvironment::readFile(file(QStringLiteral("configtempl.xml")));
    // Each client gets a fixed name, address and version 2.1.20090713, plus a copy of the template
    // as its inventory. A failed write returns before list.xml is touched. list.xml is rewritten
    // whole, dropping clients listed before; no uuids gives an empty pclist.
    for (const QString &uuid : uuids) {
        pcs += "    <pc UUID=\"" + uuid.toUtf8()
            + "\" notice=\"yes\" folder=\"0\">\n        <name>host</name>\n        <ip>10.0.0.1</ip>\n"
              "        <version>2.1.20090713</version>\n        <os>1</os>\n    </pc>\n";
        if (!CTestEnvironment::writeFile(file(uuid + QStringLiteral(".xml")), templ))
            return false;
    }
    return CTestEnvironment::writeFile(file(QStringLiteral("list.xml")),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pclist>\n" + pcs + "</pclist>\n");
}

bool CFaultServer::start()
{
    // The test's own environment is the base. m_extraEnv, inserted last, overrides both it and the
    // platform root.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRAMIX_PLATFORM_ROOT"), m_env.platformRoot());
    env.insert(m_extraEnv);
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(m_dir);
    // Output goes straight to the test's console, so no pipe is left to fill.
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(file(QStringLiteral("BramixServer")), {QStringLiteral("-e")});
    if (!m_process.waitForStarted(10000))
        return false;
    // Being started is not enough: the server counts as up only once port 2210 accepts a
    // connection.
    return waitForPort(2210);
}

void CFaultServer::kill()
{
    // Does nothing when no process runs, so the destructor may follow a test's own kill.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill(); // SIGKILL: no handler runs, nothing is flushed or cleaned up
    m_process.waitForFinished(10000);
}

qint64 CFaultServer::residentKiB(qint64 pid)
{
    return statusKiB(pid, "VmRSS");
}

qint64 CFaultServer::statusKiB(qint64 pid, const QByteArray &field)
{
    return CTestMemory::statusKiB(pid, field.constData());
}

QStringList CFaultServer::unreadableFiles() const
{
    QStringList bad;
    // Only top-level *.xml files are checked, parsed namespace-aware; an empty file does not parse
    // and is listed.
    const QStringList names = QDir(m_dir).entryList({QStringLiteral("*.xml")}, QDir::Files);
    for (const QString &name : names) {
        QDomDocument doc;
        if (!doc.setContent(CTestEnvironment::readFile(file(name)), true))
            bad.append(name);
    }
    return bad;
}

QStringList CFaultServer::strayFiles() const
{
    QStringList stray;
    // Hidden files are included so dot-named temporaries count too. For example, "list.xml.tmp" is
    // reported but "list.xml.lock" is not.
    const QStringList names = QDir(m_dir).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        if (name == QLatin1String("BramixServer") || name.endsWith(QLatin1String(".so"))
            || name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".xml.lock")))
            continue;
        stray.append(name);
    }
    return stray;
}

bool CFaultServer::portOpen(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    const bool open = probe.waitForConnected(1000);
    // abort drops the probe connection at once instead of closing it gracefully.
    probe.abort();
    return open;
}

bool CFaultServer::waitForPort(quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (portOpen(port))
            return true;
        // Each probe may itself wait up to 1 s, so the whole wait can overrun timeoutMs by about
        // that much.
        QThread::msleep(20);
    }
    return false;
}

bool CFaultServer::publishUpdate(const QByteArray &content)
{
    // The bytes become the installation's own "BramixClient", listed under windows while linux
    // stays empty.
    const QString update = file(QStringLiteral("BramixClient"));
    return CTestEnvironment::writeFile(update, content)
        && CTestEnvironment::writeFile(file(QStringLiteral("uplist.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<uplist>\n  <windows>\n    <file>" + update.toUtf8()
                + "</file>\n  </windows>\n  <linux/>\n  <version>2.1.20090715</version>\n</uplist>\n");
}

int CFaultServer::openFiles() const
{
    return CTestMemory::openFiles(pid());
}

bool CFaultServer::limitOpenFiles(quint64 limit)
{
    // Soft and hard limits are both set; an unprivileged process cannot raise a lowered hard limit
    // again.
    const rlimit lim {rlim_t(limit), rlim_t(limit)};
    return ::prlimit(pid_t(pid()), RLIMIT_NOFILE, &lim, nullptr) == 0;
}

QMap<QString, int> CFaultServer::storedRows(const QString &path)
{
    return CTestXml::storedRows(path);
}

qint64 CFaultServer::timedNotice(const QString &uuid, const QString &row, int timeoutMs)
{
    // The clock starts before connecting, so the figure includes connection setup, the send and
    // the wait for the acknowledgement.
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), CMessages::ServerPort);
    const QString text = CMessages::buildChangeNotice(
        uuid, {CMessages::changeItem(QStringLiteral("Software"), QStringLiteral("add"), row)});
    if (!socket.waitForConnected(timeoutMs) || !CShortFrame::write(&socket, text))
        return -1;
    CShortFrameReader reader;
    if (reader.readBlocking(&socket, timeoutMs) != CShortFrameReader::Complete || !CMessages::isAck(reader.text()))
        return -1;
    return clock.elapsed();
}

qint64 CFaultServer::unreadFrom(quint16 peerPort)
{
    // /proc/net/tcp: "sl local rem st tx_queue:rx_queue ...", addresses as hex "0100007F:08A2". The
    // server's end of the connection is the row whose local port is the server's and whose remote
    // port is the peer's, established or closed by the peer only. The server listens on both
    // protocols, so its connections from IPv4 peers are listed among the IPv6 ones.
    const QByteArray local = QByteArray::number(CMessages::ServerPort, 16).toUpper().rightJustified(4, '0');
    // Ports as /proc writes them: 4 uppercase hex digits, e.g. peer port 40000 gives "9C40".
    const QByteArray remote = QByteArray::number(peerPort, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = (CTestEnvironment::readFile(QStringLiteral("/proc/net/tcp"))
        + CTestEnvironment::readFile(QStringLiteral("/proc/net/tcp6")))
                                        .split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // After simplified(), the fields are sl, local, remote, state and tx:rx. The header line
        // never matches a ":port" ending.
        if (f.size() < 5 || !f.at(1).endsWith(':' + local) || !f.at(2).endsWith(':' + remote))
            continue;
        // The first matching row decides. State 01 (established) and 08 (close-wait: the peer
        // closed, the server has not) count as held; any other state gives -1.
        if (f.at(3) != "01" && f.at(3) != "08")
            return -1;
        // The receive queue is the hex after the colon: "00000000:00000010" means 16 unread bytes.
        return f.at(4).mid(f.at(4).indexOf(':') + 1).toLongLong(nullptr, 16);
    }
    return -1;
}

bool CFaultServer::waitRead(quint16 peerPort, int timeoutMs)
{
    // -1 never equals 0, so a closed connection keeps the wait going until it times out.
    return CTestEnvironment::waitFor([&] { return unreadFrom(peerPort) == 0; }, timeoutMs);
}
