#include "serverfixture.h"

#include "cshortframe.h"
#include "ctestport.h"
#include "ctestprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

ServerFixture::ServerFixture()
{
    // An unusable environment leaves m_dir empty, so the fixture reports itself as not ready.
    if (!m_env.isValid())
        return;
    const QString dir = m_env.filePath(QStringLiteral("server"));
    const QStringList staged {QStringLiteral("BramixServer"), QStringLiteral("libadvapi32.so"),
        QStringLiteral("list.xml"), QStringLiteral("configtempl.xml"), QStringLiteral("uplist.xml"),
        QStringLiteral("updateLog.xml")};
    if (CTestEnvironment::copyStaged(staged, dir))
        m_dir = dir;
}

ServerFixture::~ServerFixture()
{
    // A server still running at teardown is killed, so the next test can take the port.
    stopConsole();
}

QProcessEnvironment ServerFixture::processEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRAMIX_PLATFORM_ROOT"), m_env.platformRoot());
    // Extra variables are inserted last, so they replace same-named system values, the platform
    // root included.
    for (auto it = m_extraEnv.cbegin(); it != m_extraEnv.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

bool ServerFixture::addClient(const QString &uuid, bool withFile)
{
    QFile list(file(QStringLiteral("list.xml")));
    QByteArray xml = CTestEnvironment::readFile(list.fileName());
    const QByteArray pc = "    <pc UUID=\"" + uuid.toUtf8()
        + "\" notice=\"yes\" folder=\"0\">\n        <name>host</name>\n        <ip>10.0.0.1</ip>\n"
          "        <version>2.1.20090713</version>\n        <os>1</os>\n    </pc>\n";
    // An empty list is written as a self-closing tag, which has no closing tag to insert before:
    // "<pclist/>" is opened up instead.
    if (xml.contains("<pclist/>"))
        xml.replace("<pclist/>", "<pclist>\n" + pc + "</pclist>");
    else
        xml.replace("</pclist>", pc + "</pclist>");
    if (!CTestEnvironment::writeFile(list.fileName(), xml))
        return false;
    if (!withFile)
        return true;
    // The client's inventory file starts as a copy of the template, named after its UUID; copy
    // fails if that file already exists.
    return QFile::copy(file(QStringLiteral("configtempl.xml")), file(uuid + QStringLiteral(".xml")));
}

bool ServerFixture::startConsole()
{
    m_process.setProcessEnvironment(processEnvironment());
    m_process.setWorkingDirectory(m_dir);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(file(QStringLiteral("BramixServer")), {QStringLiteral("-e")});
    if (!m_process.waitForStarted(10000))
        return false;
    return waitForPort();
}

void ServerFixture::stopConsole()
{
    // A process that was never started or has already ended is left alone.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
}

int ServerFixture::runCommand(const QStringList &args, int timeoutMs)
{
    return CTestProcess::run(
        file(QStringLiteral("BramixServer")), args, processEnvironment(), m_dir, nullptr, timeoutMs);
}

QByteArray ServerFixture::commandOutput(const QStringList &args, int timeoutMs)
{
    QByteArray out;
    CTestProcess::run(file(QStringLiteral("BramixServer")), args, processEnvironment(), m_dir, &out, timeoutMs);
    return out;
}

qint64 ServerFixture::serverPid() const
{
    const QString program = QFileInfo(file(QStringLiteral("BramixServer"))).canonicalFilePath();
    // Scans each numeric /proc entry for a process whose executable link resolves to the staged
    // program; 0 when none matches.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == program)
            return pid;
    }
    return 0;
}

bool ServerFixture::processAlive(qint64 pid)
{
    // A process that has ended but is not reaped yet is a zombie ("Z"): gone for our purposes.
    const QByteArray stat = CTestEnvironment::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The state letter sits two characters after the last ")", which ends the command name even
    // when that name holds ")" itself.
    const qsizetype end = stat.lastIndexOf(')');
    return end > 0 && stat.size() > end + 2 && stat.at(end + 2) != 'Z';
}

bool ServerFixture::portOpen()
{
    return CTestPort::isOpen(2210);
}

bool ServerFixture::waitForPort(int timeoutMs)
{
    return CTestPort::waitForOpen(2210, timeoutMs);
}

QStringList ServerFixture::eventLog() const
{
    QStringList out;
    for (const CTestEnvironment::EventRecord &r : m_env.eventRecords()) {
        if (r.source == QLatin1String("Bramix Server Service") && !r.strings.isEmpty())
            out << r.type + QLatin1Char(' ') + r.strings.join(QLatin1Char('|'));
    }
    return out;
}

QByteArray ServerFixture::exchange(const QByteArray &request, bool *closed, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), 2210);
    QByteArray reply;
    if (closed)
        *closed = false;
    if (!socket.waitForConnected(5000))
        return reply;
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The server has closed and everything it sent has been read: the exchange is over.
        // Otherwise reading goes on in 50 ms steps until the deadline.
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) {
            if (closed)
                *closed = true;
            break;
        }
        socket.waitForReadyRead(50);
        reply += socket.readAll();
    }
    // Bytes still left after the loop, whether it timed out or ended at the close, are added to
    // the reply.
    reply += socket.readAll();
    return reply;
}

QByteArray ServerFixture::frame(const QString &text)
{
    return CShortFrame::encode(text);
}
