#include "cnewclientwriter.h"

#include "cfileguard.h"
#include "cpcconfig.h"

#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <functional>

namespace {

// How often a waiting probe looks whether it is asked to stop.
const unsigned long kStopSliceMs = 100;

// A list write that takes clients out again, or lists filled ones again: how often it is tried, and
// how long apart.
const int kListTries = 5;
const unsigned long kListRetryMs = 200;

struct Request
{
    const CSet::NewPC *client = nullptr;
    const QString *answer = nullptr;
    const QThread *prober = nullptr; // the probe that waits for it
    // The stage changes under the work's lock only; the rest is written by the one thread that has
    // the request, and read by the probe once the stage is Done.
    enum Stage { ToList, ToFill, ToUnlist, Done } stage = ToList;
    bool toFill = false; // the file is to be filled once listed
    bool onlyIfEmpty = false; // a known client whose file may never have been filled
    CNewClientWriter::Result result = CNewClientWriter::WriteFailed;
};

struct Work
{
    QMutex lock;
    QWaitCondition arrived; // work for the workers
    QWaitCondition changed; // a request went on a stage
    QList<Request *> toList;
    QList<Request *> toFill;
    QList<Request *> toUnlist; // listed here, their fills failed or given up: to be taken out again
    bool listing = false;
    bool unlisting = false;
    // Running; they serve until the program ends. The lister lists and takes out, the fillers fill:
    // a fill that waits for a file's lock never holds up the listing of the others.
    QThread *lister = nullptr;
    QList<QThread *> fillers;
};

// What a thread does in step().
enum Role { Lists = 1, Fills = 2 };

// Never destroyed: workers wait on it while the program exits.
Work &work()
{
    static Work *w = new Work;
    return *w;
}

// Looking up and listing happen under this lock (on top of the store's file lock, which keeps the
// server's writes apart).
QMutex &listLock()
{
    static QMutex lock;
    return lock;
}

bool stopAsked(const Request *r)
{
    return r->prober->isInterruptionRequested();
}

// A list write for the batch, tried again a few times while it fails, until every probe of the batch
// is asked to stop (waiting for list.xml's lock is given up then too).
void writeList(const QList<Request *> &batch, const std::function<bool()> &write)
{
    const auto allStopping = [&] { return std::all_of(batch.cbegin(), batch.cend(), stopAsked); };
    CFileGuard::StopWhen stop(allStopping);
    for (int tries = 1; !write() && tries < kListTries && !allStopping(); ++tries)
        QThread::msleep(kListRetryMs);
}

bool isEmptyFile(const QString &uuid)
{
    return QFileInfo(CPcConfig::pathOf(uuid)).size() == 0;
}

// Sets each request's result, and whether its file is to be filled. Waiting for list.xml's lock is
// given up once every probe of the batch is asked to stop: nothing is listed then.
void listBatch(const QList<Request *> &batch)
{
    QMutexLocker locker(&listLock());
    const auto allStopping = [&] { return std::all_of(batch.cbegin(), batch.cend(), stopAsked); };
    CFileGuard::StopWhen stop(allStopping);
    const auto end = [&](CNewClientWriter::Result result) {
        if (allStopping())
            result = CNewClientWriter::Dropped;
        for (Request *r : batch)
            r->result = result;
    };
    CSet list;
    if (list.openList() != 1)
        return end(CNewClientWriter::ListMissing);
    // A list whose root is not "pclist" counts every client as known: nothing is added to it.
    if (list.findPC(batch.first()->client->uuid) < 0)
        return end(CNewClientWriter::Known);
    QList<CSet::NewPC> clients;
    clients.reserve(batch.size());
    for (const Request *r : batch)
        clients.append(*r->client);
    QStringList addedList;
    if (list.addPCs(clients, &addedList) < 0)
        return end(CNewClientWriter::WriteFailed);
    QSet<QString> added(addedList.cbegin(), addedList.cend());
    for (Request *r : batch) {
        // The first of two requests for one client takes the file, the other is a known client.
        if (added.remove(r->client->uuid)) {
            r->toFill = true;
            continue;
        }
        r->result = CNewClientWriter::Known;
        // A listed client whose file was never filled (the console ended between the two, or taking
        // it out again after a failed fill did not succeed) gets it now; a file that holds anything
        // stays as it is.
        r->onlyIfEmpty = QFileInfo(CPcConfig::pathOf(r->client->uuid)).size() == 0;
        r->toFill = r->onlyIfEmpty;
    }
}

// Takes the clients of failed or given-up fills out of list.xml again, in one locked write: only those
// whose file is still missing or empty, looked at while list.xml's lock is held. A fill puts its file
// in place under that lock too, and only while its client is listed: so either the look here sees the
// file filled, or the fill sees the client gone and leaves the file as it was; no filled file is left
// unlisted. Their results stay as they are. A
// fill that failed for want of room may have had a companion still writing when list.xml was written,
// which then had no room either: the write is tried again a few times, as that fill ends and gives
// its room back. One that still fails, or is given up as every probe of the batch is asked to stop,
// leaves them listed with an empty file; the next scan fills it as that of a known client.
void unlistBatch(const QList<Request *> &batch)
{
    QMutexLocker locker(&listLock());
    QStringList uuids;
    for (const Request *r : batch) {
        if (!uuids.contains(r->client->uuid))
            uuids.append(r->client->uuid);
    }
    writeList(batch, [&] { return CSet().removePCs(uuids, isEmptyFile) >= 0; });
}

// Fills the request's file. False when the file of a client listed here could not be filled (it could
// not be opened or written, or its probe was asked to stop while the fill waited for the file's lock):
// the client is then to be taken out of the list again. A known client stays listed whatever the fill
// does. The file is put in place only while its client is listed, under list.xml's lock: a client
// removed meanwhile (deleted in a console) stays removed, its file as it was.
bool fillFile(Request *r)
{
    CFileGuard::StopWhen stop([r] { return stopAsked(r); });
    CPcConfig config(r->client->uuid);
    const QString uuid = r->client->uuid;
    const CPcConfig::Gate whileListed
        = [uuid](const std::function<void()> &replace) { return CSet().whileListed(uuid, replace); };
    const bool opened = config.open() == 1;
    const int filled = !opened ? -1
        : r->onlyIfEmpty       ? config.fillIfEmpty(*r->answer, whileListed)
                               : config.createFromTemplate(*r->answer, whileListed);
    if (filled == 2) {
        r->result = CNewClientWriter::Removed;
        return true;
    }
    if (r->onlyIfEmpty)
        return true;
    if (filled == 0) {
        r->result = CNewClientWriter::Added;
        return true;
    }
    r->result = stopAsked(r) ? CNewClientWriter::Dropped : CNewClientWriter::FillFailed;
    return false;
}

// A request of a probe asked to stop that still waits for its turn is taken back: one not listed yet
// is done with, one listed here waits to be taken out of the list again. One being listed or filled
// goes on.
void giveUp(Work &w, Request *r)
{
    if (w.toList.removeOne(r)) {
        r->result = CNewClientWriter::Dropped;
        r->stage = Request::Done;
    } else if (w.toFill.removeOne(r)) {
        if (r->onlyIfEmpty) {
            r->result = CNewClientWriter::Dropped;
            r->stage = Request::Done;
        } else {
            r->result = CNewClientWriter::Dropped;
            r->stage = Request::ToUnlist;
            w.toUnlist.append(r);
            w.arrived.wakeAll();
        }
    }
}

// Works a whole queue as one batch, with the lock released; busy marks the batch under way.
QList<Request *> workBatch(
    QList<Request *> &queue, bool &busy, QMutexLocker<QMutex> &locker, void (*work)(const QList<Request *> &))
{
    QList<Request *> batch;
    batch.swap(queue);
    busy = true;
    locker.unlock();
    work(batch);
    locker.relock();
    busy = false;
    return batch;
}

// Does one piece of work of its roles, a batch to take out of the list, then a batch to list (one of
// each at a time), then a file to fill; false when there is none to take. A thread asked to stop only
// takes clients out of the list. Called and returns with the lock held.
bool step(Work &w, QMutexLocker<QMutex> &locker, bool stopping, int roles)
{
    const bool lists = roles & Lists;
    if (lists && !w.toUnlist.isEmpty() && !w.unlisting) {
        for (Request *r : workBatch(w.toUnlist, w.unlisting, locker, unlistBatch))
            r->stage = Request::Done;
    } else if (stopping) {
        return false;
    } else if (lists && !w.toList.isEmpty() && !w.listing) {
        for (Request *r : workBatch(w.toList, w.listing, locker, listBatch)) {
            r->stage = r->toFill ? Request::ToFill : Request::Done;
            if (r->toFill)
                w.toFill.append(r);
        }
    } else if ((roles & Fills) && !w.toFill.isEmpty()) {
        Request *r = w.toFill.takeFirst();
        locker.unlock();
        const bool filled = fillFile(r);
        locker.relock();
        if (filled) {
            r->stage = Request::Done;
        } else {
            r->stage = Request::ToUnlist;
            w.toUnlist.append(r);
        }
    } else {
        return false;
    }
    w.arrived.wakeAll();
    w.changed.wakeAll();
    return true;
}

void serve(int roles)
{
    Work &w = work();
    QMutexLocker locker(&w.lock);
    for (;;) {
        if (!step(w, locker, false, roles))
            w.arrived.wait(&w.lock);
    }
}

// A running thread serving roles; null when none can be started.
QThread *startWorker(int roles)
{
    QThread *thread = QThread::create(serve, roles);
    thread->start();
    if (!thread->isRunning() && !thread->isFinished()) {
        delete thread;
        return nullptr;
    }
    return thread;
}

// Starts the threads that are missing; one that cannot start is tried again with the next client.
void startWorkers(Work &w)
{
    if (!w.lister && !(w.lister = startWorker(Lists)))
        return;
    while (w.fillers.size() < CNewClientWriter::Workers) {
        QThread *thread = startWorker(Fills);
        if (!thread)
            return;
        w.fillers.append(thread);
    }
}

// The roles no thread serves: the waiting probes do that work.
int unserved(const Work &w)
{
    return (w.lister ? 0 : Lists) | (w.fillers.isEmpty() ? Fills : 0);
}

} // namespace

CNewClientWriter::Result CNewClientWriter::record(const CSet::NewPC &client, const QString &answer)
{
    Request request;
    request.client = &client;
    request.answer = &answer;
    const QThread *self = QThread::currentThread();
    request.prober = self;
    Work &w = work();
    QMutexLocker locker(&w.lock);
    w.toList.append(&request);
    startWorkers(w);
    // The threads of the other role must not take the only wake-up.
    w.arrived.wakeAll();
    for (;;) {
        const bool stopping = self->isInterruptionRequested();
        if (stopping)
            giveUp(w, &request);
        if (request.stage == Request::Done)
            return request.result;
        // Work no thread serves is taken by the waiting probes, this one's and the others'.
        const int roles = unserved(w);
        if (roles && step(w, locker, stopping, roles))
            continue;
        w.changed.wait(&w.lock, kStopSliceMs);
    }
}
