/*
 * Runs fake agents in a child copy of the test program and controls that child from the test.
 * start puts the groups, joined by semicolons, into an environment variable and relaunches the
 * program; in the child, serveIfAsked finds that variable, builds one CFakeAgent per address of
 * each group, prints a listening line and serves until its standard input closes. stop closes that
 * input and waits, so it ends agents that start set listening.
 */
#include "cagentprocess.h"

#include "cfakeagent.h"
#include "ctestprocess.h"

#include <QCoreApplication>
#include <QHash>

namespace {

const char kGroupsVariable[] = "BRAMIX_TEST_AGENT_GROUPS";

// Splits a group on spaces and each word at its first '=', so "bytes=4096" maps bytes to 4096; a
// word without '=' maps to an empty value, and a repeated key keeps its last value.
QHash<QString, QString> wordsOf(const QString &group)
{
    QHash<QString, QString> words;
    for (const QString &word : group.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words.insert(word.section(QLatin1Char('='), 0, 0), word.section(QLatin1Char('='), 1));
    return words;
}

// Bytes of the extended frame that carries text: its marks and counts, then the units.
qint64 frameBytes(const QString &text)
{
    // Two bytes of mark, two four-byte counts, then two bytes per UTF-16 unit: a text of 100 units
    // takes 210 bytes.
    return 2 + 4 + 4 + qint64(text.size()) * 2;
}

} // namespace

QString CAgentProcess::uuidOf(const QHostAddress &address)
{
    return QStringLiteral("{%1-0000-4000-8000-00000000a9e7}").arg(address.toIPv4Address(), 8, 16, QLatin1Char('0'));
}

QString CAgentProcess::answerOf(const QString &uuid, const QString &hostLabel, qint64 bytes)
{
    QString text = QStringLiteral("UUID:") + uuid + QLatin1Char('|') + hostLabel
        + QStringLiteral("|2.1.20090713-1^CPU:Name=Fake CPU 3.0GHz\nManufacturer=GenuineFake\n^Software:");
    // Inverts the frame size of ten bytes plus two per unit: bytes 4096 gives (4096 - 10) / 2 =
    // 2043 units; a header longer than that keeps its own length.
    const qsizetype units = qMax<qsizetype>(text.size(), qsizetype((bytes - 10) / 2));
    text.reserve(units);
    // Numbered software rows, separated by '$', grow the text past the target; the truncation
    // below cuts the last row mid-way so the length is exact.
    for (int i = 0; text.size() < units; ++i) {
        if (i > 0)
            text += QLatin1Char('$');
        text += QStringLiteral("Caption=Fake package number %1 with a long descriptive name\nVendor=Fake Works\n")
                    .arg(i);
    }
    text.truncate(units);
    return text;
}

bool CAgentProcess::serveIfAsked(int argc, char **argv, int *exitCode)
{
    if (!qEnvironmentVariableIsSet(kGroupsVariable))
        return false;
    // The agents are made children of this application and are deleted with it when it leaves
    // scope on return.
    QCoreApplication app(argc, argv);
    int count = 0;
    *exitCode = 0;
    for (const QString &group : qEnvironmentVariable(kGroupsVariable).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QHash<QString, QString> w = wordsOf(group);
        const quint32 first = QHostAddress(w.value(QStringLiteral("first"))).toIPv4Address();
        const QString mode = w.value(QStringLiteral("mode"));
        const qint64 bytes = w.value(QStringLiteral("bytes"), QStringLiteral("4096")).toLongLong();
        const bool hostile
            = mode == QLatin1String("claim") || mode == QLatin1String("lure") || mode == QLatin1String("pace");
        // The hostile agents of a group share one text.
        const QString hostileText
            = hostile ? answerOf(QStringLiteral("hostile"), QStringLiteral("HOSTILE"), bytes) : QString();
        for (int i = 0; i < w.value(QStringLiteral("count")).toInt(); ++i) {
            const QHostAddress address(first + quint32(i));
            CFakeAgent::Config config;
            config.oneConnection = true;
            config.keepPayloads = false;
            config.answer = hostile
                ? hostileText
                : answerOf(uuidOf(address), QStringLiteral("PC%1(%2)").arg(i).arg(address.toString()), bytes);
            config.dripBytes = w.value(QStringLiteral("piece")).toInt();
            config.dripMs = w.value(QStringLiteral("every"), QStringLiteral("1000")).toInt();
            if (mode == QLatin1String("honest")) {
                config.mode = CFakeAgent::Delay;
                config.delayMs = w.value(QStringLiteral("delay"), QStringLiteral("0")).toInt();
            } else if (mode == QLatin1String("slow")) {
                config.mode = CFakeAgent::Drip;
                config.sendAtOnce = 0;
                config.stallEvery = w.value(QStringLiteral("stallevery")).toLongLong();
                config.stallMs = w.value(QStringLiteral("stall")).toInt();
            } else if (mode == QLatin1String("claim")) {
                config.mode = CFakeAgent::Drip;
                // The two mark bytes and two counts, then 100 bytes of text; the next piece waits
                // an hour.
                config.sendAtOnce = 2 + 4 + 4 + 100;
                config.dripMs = 3600 * 1000;
            } else if (mode == QLatin1String("pace")) {
                config.mode = CFakeAgent::Drip;
                config.sendAtOnce = 0;
                config.dripHold = w.value(QStringLiteral("rest")).toLongLong();
            } else if (mode == QLatin1String("lure")) {
                config.mode = CFakeAgent::Drip;
                // All of the frame but rest bytes goes at once: bytes 2097152 and rest 73728 send
                // 2023424 bytes, then piece bytes every every ms.
                config.sendAtOnce = frameBytes(config.answer) - w.value(QStringLiteral("rest")).toLongLong();
            } else {
                *exitCode = 2;
                return true;
            }
            auto *agent = new CFakeAgent(config, &app);
            if (!agent->listen(address)) {
                *exitCode = 1;
                return true;
            }
            ++count;
        }
    }
    CFakeAgent::serveUntilInputCloses(count);
    return true;
}

CAgentProcess::~CAgentProcess()
{
    stop();
}

bool CAgentProcess::start(const QStringList &groups)
{
    return CTestProcess::startSelf(m_process, kGroupsVariable, groups.join(QLatin1Char(';')))
        && CTestProcess::firstLine(m_process).startsWith("listening ");
}

void CAgentProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The child quits at end of its standard input, so closing it is the stop signal; finish then
    // waits, given 30000 ms.
    m_process.closeWriteChannel();
    CTestProcess::finish(m_process, 30000);
}
