// bench_scan_agents <first address> <count> [<mode>] [<count> <mode>]...: fake client agents on
// consecutive addresses from <first address>, port 2211, for the scan and push benchmarks: the first
// <count> in the first mode (short by default), the next in the next, and so on.
//
// Modes: short, extended, silent; real16, dollars, carets and letters answer with an answer of just
// under 16 MiB (see CHostileAnswers); hostile is real16 on all of its hosts but the last and dollars
// on the last; drip16 announces a real16 answer and then sends a byte every 20 s; lure16 sends 15 MiB
// of one at once, then a byte every 20 s. Every agent serves one connection at a time, as a real one:
// a new connection drops the one it serves.
//
// Attacks on the console's room for answers, all on one real16 frame that the agents of a mode share:
// claim16 sends the frame's count, the string's count and 100 bytes of it, then nothing; lure5k sends
// all but the last 575 KiB at once, then 5 KiB every second; pace16 all but the last 575 KiB, then
// 16 KiB every 5 s; under all but the last 1 MiB, then 64 KiB every 250 ms. Honest agents of their own
// UUID and host label: slow100k, slow100k-4 and slow100k-1 send a real answer of 16, 4 and 1 MiB at
// 100 KiB/s (10 KiB every 100 ms) from the start; real16late and shortlate answer with real16 and short
// 1 s after the request, as a real agent does after taking its inventory. At an honest agent's own
// pace: pace1m announces a real16 answer and sends it at 1 MiB/s (100 KiB every 100 ms) from the
// start, all but its last KiB, then nothing; slow1mlate sends its own real16 answer at that pace and
// shortlate5 its short one at once, both 5 s after the request; stall1mlate as slow1mlate, but
// nothing for 2 s after every 4 MiB (a busy agent, retransmissions); slow200klate as slow1mlate at
// 200 KiB/s (20 KiB every 100 ms), a slow link's pace; slow1mlate3 and shortlate3 as slow1mlate and
// shortlate5, 3 s after the request. pace18k announces a real16 answer and sends it at 18 KiB/s
// (1843 bytes every 100 ms), just above the console's pace floor. Honest agents on a slow link with
// long stalls: stall40k sends a real answer of 2 MB at 40 KiB/s (4 KiB every 100 ms), nothing for 20 s
// after every 512 KiB; stall28s one of 4 MB at 100 KiB/s, nothing for 28 s once 2 MiB are sent. These
// modes answer every
// request afresh, as fast as the console reads, and keep only the frame (and 256 KiB queued on each
// connection), so that hundreds of them fit the process.
//
// Prints "listening <n>" once all listen; when its standard input closes it prints "pushes <n> bytes
// <total>" (file pushes received whole) and its peak RSS, and ends. Push payloads are counted, not kept.
#include "cfakeagent.h"
#include "chostileanswers.h"
#include "cshortframe.h"

#include <QCoreApplication>
#include <QHash>

#include <cstdio>
#include <limits>
#include <sys/resource.h>

namespace {

const QStringList kModes {QStringLiteral("short"), QStringLiteral("extended"), QStringLiteral("silent"),
    QStringLiteral("real16"), QStringLiteral("dollars"), QStringLiteral("carets"), QStringLiteral("letters"),
    QStringLiteral("hostile"), QStringLiteral("drip16"), QStringLiteral("lure16")};

const int kDripMs = 20000;
const qint64 kLureBytes = qint64(15) * 1024 * 1024;
const qint64 kKiB = 1024;
const qint64 kMiB = 1024 * kKiB;

// How a paced mode sends its frame: after delayMs, at once what start says, then dripBytes every dripMs.
struct Pacing
{
    enum Start {
        All,
        Nothing,
        Counts, // the frame's count, the string's count and 100 bytes of the string
        AllBut // all but the last held bytes
    };
    const char *mode;
    bool honest; // an answer of its own UUID and host label; the hostile agents of a mode share one
    qint64 frameBytes; // a frame of real rows of this size; the agent's own short answer when 0
    Start start;
    qint64 held;
    int dripBytes;
    int dripMs;
    int delayMs;
    qint64 hold = 0; // the last bytes of the frame, never sent
    qint64 stallEvery = 0; // after each this many bytes, nothing for stallMs
    int stallMs = 0;
};

const Pacing kPacings[] = {
    {"claim16", false, CHostileAnswers::MaxFrameBytes, Pacing::Counts, 0, 0, 0, 0},
    {"lure5k", false, CHostileAnswers::MaxFrameBytes, Pacing::AllBut, 575 * kKiB, 5 * kKiB, 1000, 0},
    {"pace16", false, CHostileAnswers::MaxFrameBytes, Pacing::AllBut, 575 * kKiB, 16 * kKiB, 5000, 0},
    {"under", false, CHostileAnswers::MaxFrameBytes, Pacing::AllBut, kMiB, 64 * kKiB, 250, 0},
    {"slow100k", true, CHostileAnswers::MaxFrameBytes, Pacing::Nothing, 0, 10 * kKiB, 100, 0},
    {"slow100k-4", true, 4 * kMiB, Pacing::Nothing, 0, 10 * kKiB, 100, 0},
    {"slow100k-1", true, kMiB, Pacing::Nothing, 0, 10 * kKiB, 100, 0},
    {"real16late", true, CHostileAnswers::MaxFrameBytes, Pacing::All, 0, 0, 0, 1000},
    {"shortlate", true, 0, Pacing::All, 0, 0, 0, 1000},
    {"pace1m", false, CHostileAnswers::MaxFrameBytes, Pacing::Nothing, 0, 100 * kKiB, 100, 0, kKiB},
    {"slow1mlate", true, CHostileAnswers::MaxFrameBytes, Pacing::Nothing, 0, 100 * kKiB, 100, 5000},
    {"shortlate5", true, 0, Pacing::All, 0, 0, 0, 5000},
    {"stall1mlate", true, CHostileAnswers::MaxFrameBytes, Pacing::Nothing, 0, 100 * kKiB, 100, 5000, 0, 4 * kMiB, 2000},
    {"slow200klate", true, CHostileAnswers::MaxFrameBytes, Pacing::Nothing, 0, 20 * kKiB, 100, 5000},
    {"slow1mlate3", true, CHostileAnswers::MaxFrameBytes, Pacing::Nothing, 0, 100 * kKiB, 100, 3000},
    {"shortlate3", true, 0, Pacing::All, 0, 0, 0, 3000},
    {"pace18k", false, CHostileAnswers::MaxFrameBytes, Pacing::Nothing, 0, 1843, 100, 0},
    {"stall40k", true, 2000 * 1000, Pacing::Nothing, 0, 4 * kKiB, 100, 0, 0, 512 * kKiB, 20000},
    {"stall28s", true, 4000 * 1000, Pacing::Nothing, 0, 10 * kKiB, 100, 0, 0, 2 * kMiB, 28000},
};

qint64 atOnce(const Pacing &pacing, qint64 frameBytes)
{
    switch (pacing.start) {
    case Pacing::All:
        return std::numeric_limits<qint64>::max(); // whatever the frame's size: shortlate's is the agent's own
    case Pacing::Nothing:
        return 0;
    case Pacing::Counts:
        return 6 + 4 + 100;
    case Pacing::AllBut:
        break;
    }
    return frameBytes - pacing.held;
}

const Pacing *pacingOf(const QString &mode)
{
    for (const Pacing &pacing : kPacings) {
        if (mode == QLatin1String(pacing.mode))
            return &pacing;
    }
    return nullptr;
}

// The frame of a paced agent.
QByteArray pacedFrame(const Pacing &pacing, const QString &uuid, const QString &label, QByteArray &shared)
{
    if (pacing.frameBytes == 0)
        return QByteArray();
    if (pacing.honest)
        return CShortFrame::encode(CHostileAnswers::realRows(uuid, label, pacing.frameBytes));
    if (shared.isEmpty())
        shared = CShortFrame::encode(CHostileAnswers::realRows(uuid, label, pacing.frameBytes));
    return shared;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 2)
        args.append(QStringLiteral("short"));
    if (args.size() < 3 || args.size() % 2 == 0) {
        std::fprintf(stderr,
            "usage: bench_scan_agents <first address> <count> [<mode>] [<count> <mode>]...\n"
            "modes: %s",
            qPrintable(kModes.join(QLatin1Char(' '))));
        for (const Pacing &pacing : kPacings)
            std::fprintf(stderr, " %s", pacing.mode);
        std::fprintf(stderr, "\n");
        return 2;
    }
    // One listening socket per agent, and the connections of a push on top.
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    quint32 next = QHostAddress(args.at(0)).toIPv4Address();
    QList<CFakeAgent *> agents;
    QString slowAnswer; // the slow agents never finish: they share one text
    QHash<QString, QByteArray> sharedFrames; // the hostile paced ones share one frame a mode
    for (int group = 1; group + 1 < args.size(); group += 2) {
        const int count = args.at(group).toInt();
        const QString mode = args.at(group + 1);
        if (!kModes.contains(mode) && !pacingOf(mode)) {
            std::fprintf(stderr, "bench_scan_agents: no mode %s\n", qPrintable(mode));
            return 2;
        }
        for (int i = 0; i < count; ++i, ++next) {
            const QHostAddress address(next);
            CFakeAgent::Config config;
            config.keepPayloads = false;
            config.oneConnection = true;
            config.mode = mode == QLatin1String("extended") ? CFakeAgent::Extended
                : mode == QLatin1String("silent")           ? CFakeAgent::Silent
                                                            : CFakeAgent::Short;
            config.uuid = QStringLiteral("{%1-0000-4000-8000-000000000000}").arg(next, 8, 16, QLatin1Char('0'));
            config.name = QStringLiteral("AGENT%1").arg(agents.size());
            const QString label = config.name + QLatin1Char('(') + address.toString() + QLatin1Char(')');
            if (mode == QLatin1String("real16") || (mode == QLatin1String("hostile") && i + 1 < count))
                config.answer = CHostileAnswers::realRows(config.uuid, label);
            else if (mode == QLatin1String("dollars") || mode == QLatin1String("hostile"))
                config.answer = CHostileAnswers::dollars(config.uuid, label);
            else if (mode == QLatin1String("letters"))
                config.answer = CHostileAnswers::letters(config.uuid, label);
            else if (mode == QLatin1String("carets"))
                config.answer = CHostileAnswers::carets(config.uuid, label);
            if (mode == QLatin1String("drip16") || mode == QLatin1String("lure16")) {
                if (slowAnswer.isEmpty())
                    slowAnswer = CHostileAnswers::realRows(config.uuid, label);
                config.answer = slowAnswer;
                config.mode = CFakeAgent::Drip;
                config.dripMs = kDripMs;
                // The frame's count and the string's, then the drip; or most of the answer at once.
                config.sendAtOnce = mode == QLatin1String("drip16") ? 6 + 4 : kLureBytes;
            }
            if (const Pacing *pacing = pacingOf(mode)) {
                config.mode = CFakeAgent::Paced;
                config.frame = pacedFrame(*pacing, config.uuid, label, sharedFrames[mode]);
                config.sendAtOnce = atOnce(*pacing, config.frame.size());
                config.dripBytes = pacing->dripBytes;
                config.dripMs = pacing->dripMs;
                config.delayMs = pacing->delayMs;
                config.dripHold = pacing->hold;
                config.stallEvery = pacing->stallEvery;
                config.stallMs = pacing->stallMs;
            }
            auto *agent = new CFakeAgent(config, &app);
            if (!agent->listen(address)) {
                std::fprintf(stderr, "bench_scan_agents: cannot listen on %s:2211\n", qPrintable(address.toString()));
                return 1;
            }
            agents.append(agent);
        }
    }
    CFakeAgent::serveUntilInputCloses(int(agents.size()));
    qint64 pushes = 0;
    qint64 bytes = 0;
    for (const CFakeAgent *agent : std::as_const(agents)) {
        for (const CFakeAgent::Push &push : agent->pushes()) {
            ++pushes;
            bytes += push.size;
        }
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("pushes %lld bytes %lld; peak RSS %ld KiB\n", static_cast<long long>(pushes),
        static_cast<long long>(bytes), usage.ru_maxrss);
    return 0;
}
