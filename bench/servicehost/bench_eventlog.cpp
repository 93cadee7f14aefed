// bench_eventlog [records] [writers]: writes records (default 1,000,000) of the length the client
// agent logs for one connection through ReportEventW, from writers processes at once (default 1), into
// a platform state directory of its own, then prints the time taken, the records per second and the
// sizes of the event log's files against its maximum. Bounded: at most 10,000,000 records and 16
// writers.

#include "winsvc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

bool writeRecords(int writer, long count)
{
    const std::u16string source = u"Bramix Client Service";
    HANDLE h = RegisterEventSourceW(nullptr, source.c_str());
    if (!h)
        return false;
    bool ok = true;
    for (long i = 0; ok && i < count; ++i) {
        // As long as the agent's line for one connection (87 bytes with its time and fields).
        const std::u16string text = QStringLiteral("connect from 127.0.0.1:%1 #%2.%3")
                                        .arg(40000 + i % 20000)
                                        .arg(writer)
                                        .arg(i)
                                        .toStdU16String();
        LPCWSTR strings[1] = {text.c_str()};
        ok = ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    }
    DeregisterEventSource(h);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const long records = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const int writers = argc > 2 ? std::atoi(argv[2]) : 1;
    if (records <= 0 || records > 10000000 || writers <= 0 || writers > 16) {
        std::fprintf(stderr, "usage: bench_eventlog [records (1..10000000)] [writers (1..16)]\n");
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("BRAMIX_PLATFORM_ROOT", QFile::encodeName(dir.path()));
    const QString log = dir.filePath(QStringLiteral("eventlog.txt"));

    QElapsedTimer timer;
    timer.start();
    std::vector<pid_t> children;
    bool ok = true;
    for (int w = 0; w < writers; ++w) {
        const long share = records / writers + (w < records % writers ? 1 : 0);
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(writeRecords(w, share) ? 0 : 1);
        if (pid < 0)
            ok = false;
        else
            children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) { }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const qint64 current = QFileInfo(log).size();
    const qint64 previous = QFileInfo(log + QStringLiteral(".1")).size();
    const qint64 maximum = 32 * 1024 * 1024;
    std::printf(
        "records %ld writers %d: %.1f s, %.0f records/s\n", records, writers, seconds, double(records) / seconds);
    std::printf("eventlog.txt %lld bytes, eventlog.txt.1 %lld bytes, together %lld of %lld (%s)\n",
        static_cast<long long>(current), static_cast<long long>(previous), static_cast<long long>(current + previous),
        static_cast<long long>(maximum), current + previous <= maximum ? "within" : "PAST THE MAXIMUM");
    return ok ? 0 : 2;
}
