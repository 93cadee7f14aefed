// The console on a large store: rebuilding the client tree, building the change-log view, a click on
// a client (its details) and on its Software class, and with --update-records the update-log view
// (shown, sorted by a click on a header, freed). Each step prints its wall time and the peak resident
// memory of the run up to its end (the kernel's own figure, never reset, so that a measure from
// outside agrees); the last line gives the peak of the whole run. The store is built by a process of
// its own beforehand, so that the figures are the console's alone (a measure from outside gives the
// larger of the two processes' peaks; the builder prints its own).
//
//   bench_admin [--clients N] [--software ROWS] [--changes RECORDS] [--rounds R] [--update-records N]
//
// Defaults: 10000 clients in folders of a hundred, 1500 Software rows and 20 change records per
// client, 3 rounds of each step, no update log. The inventory files start as hard links of one filled
// file.
#include "cbenchstore.h"
#include "cchangelogmodel.h"
#include "cchangelogreader.h"
#include "clogtable.h"
#include "qtm.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QStandardItemModel>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

struct Options
{
    int clients = 10000;
    int software = 1500;
    int changes = 20;
    int rounds = 3;
    int updateRecords = 0;
};

Options parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i);
        auto next = [&]() { return i + 1 < args.size() ? args.at(++i).toInt() : 0; };
        if (a == "--clients")
            o.clients = next();
        else if (a == "--software")
            o.software = next();
        else if (a == "--changes")
            o.changes = next();
        else if (a == "--rounds")
            o.rounds = next();
        else if (a == "--update-records")
            o.updateRecords = std::max(0, next());
    }
    o.clients = std::max(1, o.clients);
    o.rounds = std::max(1, o.rounds);
    return o;
}

// VmRSS and VmHWM of this process, in MiB.
double statusMiB(const char *field)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Best and mean wall time of rounds runs of step, in ms, with the peak memory of the run so far and how
// far it lies above the memory before the step.
template<class Step> void measure(const char *what, int rounds, Step step)
{
    double best = 1e300, sum = 0;
    const double before = statusMiB("VmRSS:");
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        step();
        const double ms = t.nsecsElapsed() / 1e6;
        best = std::min(best, ms);
        sum += ms;
    }
    const double peak = statusMiB("VmHWM:");
    std::printf("  %-44s best %9.1f ms, mean %9.1f ms; peak %7.1f MiB (+%.1f), after %7.1f MiB\n", what, best,
        sum / rounds, peak, peak - before, statusMiB("VmRSS:"));
    std::fflush(stdout);
}

QTreeWidgetItem *firstClient(QTreeWidget *tree)
{
    for (int i = 0; tree && i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = tree->topLevelItem(i);
        for (int c = 0; c < item->childCount(); ++c) {
            if (item->child(c)->data(0, Qt::UserRole).toString().startsWith("UUID="))
                return item->child(c);
        }
        if (item->data(0, Qt::UserRole).toString().startsWith("UUID="))
            return item;
    }
    return nullptr;
}

// Writes an updateLog.xml of records records, shows the update log, sorts it by a click on the header
// of its host column and frees it by showing an empty model in its place.
bool updateLog(qtm &window, int records)
{
    {
        QFile file(QCoreApplication::applicationDirPath() + "/updateLog.xml");
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        static const char *const months[] = {"January", "February", "March", "April", "May", "June", "July", "August",
            "September", "October", "November", "December"};
        QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<log>\n";
        for (int i = 0; i < records; ++i) {
            out += "  <record>\n    <ip>pc" + QByteArray::number(i % 5000) + "(10.0." + QByteArray::number(i % 250)
                + "." + QByteArray::number(i % 199 + 1) + ")</ip>\n    <type>" + (i % 3 ? "auto" : "force")
                + "</type>\n    <oldVersion>2.1.2009071" + QByteArray::number(i % 10)
                + "</oldVersion>\n    <newVersion>2.2</newVersion>\n    <time>" + months[(i * 7) % 12] + " "
                + QByteArray::number(10 + i % 18) + " 20" + QByteArray::number(10 + i % 15) + " 1"
                + QByteArray::number(i % 10) + ":" + QByteArray::number(10 + i % 50) + ":"
                + QByteArray::number(10 + (i * 13) % 50)
                + "</time>\n    <files>\n      <file>C:\\u\\client.exe</file>\n      "
                  "<file>C:\\u\\readme.txt</file>\n    </files>\n  </record>\n";
            if (out.size() > (1 << 20)) {
                file.write(out);
                out.clear();
            }
        }
        out += "</log>\n";
        if (file.write(out) != out.size() || !file.flush())
            return false;
    }
    QTableView *view = nullptr;
    CLogTable *table = nullptr;
    int rows = 0;
    measure("UpdateLogView (shown)", 1, [&] {
        QMetaObject::invokeMethod(&window, "UpdateLogView");
        QCoreApplication::processEvents();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *t = qobject_cast<CLogTable *>(w)) {
                table = t;
                view = t->findChild<QTableView *>("tvLog");
            }
        }
    });
    // The rows come in while the window stays usable: the time to the first and to the last.
    QElapsedTimer load;
    load.start();
    qint64 first = -1;
    measure("update log read", 1, [&] {
        while (view && view->model() && view->model()->property("loading").toBool()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (first < 0 && view->model()->rowCount() > 0)
                first = load.elapsed();
        }
        rows = view && view->model() ? view->model()->rowCount() : -1;
    });
    std::printf("  update log: %d rows, the first after %lld ms\n", rows, first);
    if (!view || !table)
        return false;
    measure("a click on the update log's host header", 1, [&] {
        view->sortByColumn(0, Qt::AscendingOrder);
        QCoreApplication::processEvents();
    });
    QElapsedTimer t;
    t.start();
    table->setModel(nullptr);
    QCoreApplication::processEvents();
    std::printf("  update log freed after a sort in %.1f ms\n", t.nsecsElapsed() / 1e6);
    std::fflush(stdout);
    return true;
}

// The clients in list.xml order, as the store builder left them.
QString uuidsPath()
{
    return QCoreApplication::applicationDirPath() + "/bench-uuids.txt";
}

// Run in a process of its own: what the generator takes is no part of the console's figures.
int buildStore(const Options &o)
{
    CBenchStore::Options store;
    store.clients = o.clients;
    store.software = o.software;
    store.changes = o.changes;
    QStringList uuids;
    if (!CBenchStore::build(store, uuids))
        return 1;
    std::printf("store builder: peak resident memory %.1f MiB\n", statusMiB("VmHWM:"));
    return CBenchStore::writeFile(uuidsPath(), uuids.join('\n').toUtf8()) ? 0 : 1;
}

int run(const Options &o)
{
    QElapsedTimer build;
    build.start();
    {
        QProcess builder;
        builder.setProcessChannelMode(QProcess::ForwardedChannels);
        builder.start(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1) << "--store-only");
        if (!builder.waitForFinished(-1) || builder.exitStatus() != QProcess::NormalExit || builder.exitCode() != 0)
            return 1;
    }
    const QStringList uuids = QString::fromUtf8(CBenchStore::readFile(uuidsPath())).split('\n', Qt::SkipEmptyParts);
    if (uuids.isEmpty())
        return 1;
    const qint64 fileSize = QFileInfo(QCoreApplication::applicationDirPath() + "/" + uuids.first() + ".xml").size();
    std::printf("store: %d clients, %d Software rows and %d change records each (inventory file %.2f MB), "
                "built in %.1f s; %d threads\n",
        o.clients, o.software, o.changes, fileSize / 1e6, build.elapsed() / 1000.0, QThread::idealThreadCount());

    qtm window(nullptr, Qt::WindowFlags());
    window.init();
    window.show();
    QCoreApplication::processEvents();
    QTreeWidget *tree = window.findChild<QTreeWidget *>("treeWidget");
    std::printf("wall time of %d rounds:\n", o.rounds);
    measure("reloadTree", o.rounds, [&] { QMetaObject::invokeMethod(&window, "reloadTree"); });
    std::printf("  tree: %d top-level items\n", tree ? tree->topLevelItemCount() : -1);

    // What the view reads: every client's records, each dropped once counted.
    measure("change records of every client (one thread)", o.rounds, [&] {
        qsizetype records = 0;
        for (const QString &uuid : std::as_const(uuids)) {
            CChangeLogReader::stream(
                uuid,
                [&](const QString &, QByteArrayView) {
                    ++records;
                    return true;
                },
                [](const QString &) { return true; }, [] { return false; });
        }
        Q_UNUSED(records);
    });
    int rows = 0;
    measure("createChangeLogModel", o.rounds, [&] {
        std::unique_ptr<QAbstractItemModel> model(window.createChangeLogModel());
        rows = model->rowCount();
    });
    std::printf("  change log: %d rows\n", rows);

    // The view as a person sees it: when the first rows show, when the last came in, and the longest
    // the window went without handling its events meanwhile.
    double first = 0, gap = 0;
    measure("ChangeLogView (shown, all rows in)", o.rounds, [&] {
        QElapsedTimer t;
        t.start();
        QMetaObject::invokeMethod(&window, "ChangeLogView");
        QTableView *view = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!view && w->isVisible())
                view = w->findChild<QTableView *>("tvLog");
        }
        QAbstractItemModel *model = view ? view->model() : nullptr;
        first = -1;
        gap = 0;
        qint64 last = t.nsecsElapsed();
        for (;;) {
            QCoreApplication::processEvents();
            const qint64 now = t.nsecsElapsed();
            gap = std::max(gap, (now - last) / 1e6);
            last = now;
            if (first < 0 && model && model->rowCount() > 0)
                first = now / 1e6;
            const QVariant loading = model ? model->property("loading") : QVariant();
            if ((!loading.isValid() || !loading.toBool()) && (!model || model->rowCount() >= rows))
                break;
            if (now > 600e9)
                break;
        }
    });
    std::printf("  last round: first rows shown after %.1f ms, longest wait for events %.1f ms\n", first, gap);

    QTreeWidgetItem *client = firstClient(tree);
    QListWidget *details = window.findChild<QListWidget *>();
    if (client && details) {
        measure("click on a client (details shown)", o.rounds, [&] {
            emit tree->itemClicked(client, 0);
            QCoreApplication::processEvents();
        });
        std::printf("  details: %d lines\n", details->count());
        QTreeWidgetItem *software = nullptr;
        for (int c = 0; c < client->childCount(); ++c) {
            if (client->child(c)->data(0, Qt::UserRole).toString() == "INFO=Software")
                software = client->child(c);
        }
        if (software) {
            measure("click on its Software class", o.rounds, [&] {
                emit tree->itemClicked(software, 0);
                QCoreApplication::processEvents();
            });
            std::printf("  details: %d lines\n", details->count());
        }
    }
    if (o.updateRecords > 0 && !updateLog(window, o.updateRecords))
        return 1;
    std::printf("peak resident memory of the whole run: %.1f MiB\n", statusMiB("VmHWM:"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int relocated = CBenchStore::relocate(argv, "BRAMIX_BENCH_ADMIN_RELOCATED");
    if (relocated >= 0)
        return relocated;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options o = parse(app.arguments());
    if (app.arguments().contains("--store-only"))
        return buildStore(o);
    return run(o);
}
