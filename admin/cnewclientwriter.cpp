#include "cnewclientwriter.h"

#include "cpcconfig.h"

#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThread>
#include <QWaitCondition>

namespace {

// How often a waiting probe looks whether it is asked to stop.
const unsigned long kStopSliceMs = 100;

struct Request
{
    const CSet::NewPC *client = nullptr;
    const QString *answer = nullptr;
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
    QList<Request *> toUnlist; // listed here, their fills given up: to be taken out of list.xml
    bool listing = false;
    bool unlisting = false;
    QList<QThread *> workers; // running; they serve until the program ends
};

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

// Sets each request's result, and whether its file is to be filled.
void listBatch(const QList<Request *> &batch)
{
    QMutexLocker locker(&listLock());
    const auto end = [&](CNewClientWriter::Result result) {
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
        // A listed client whose file was never filled (the template was missing, or the console
        // ended between the two) gets it now; a file that holds anything stays as it is.
        r->onlyIfEmpty = QFileInfo(CPcConfig::pathOf(r->client->uuid)).size() == 0;
        r->toFill = r->onlyIfEmpty;
    }
}

// Takes the clients of given-up fills out of list.xml again, in one locked write: those whose file is
// still missing or empty (another request for the client may have filled it meanwhile). A write that
// fails leaves them listed; the next scan fills their files as those of known clients.
void unlistBatch(const QList<Request *> &batch)
{
    QMutexLocker locker(&listLock());
    QStringList unfilled;
    for (Request *r : batch) {
        r->result = CNewClientWriter::Dropped;
        const QString &uuid = r->client->uuid;
        if (!unfilled.contains(uuid) && QFileInfo(CPcConfig::pathOf(uuid)).size() == 0)
            unfilled.append(uuid);
    }
    if (!unfilled.isEmpty())
        (void)CSet().removePCs(unfilled);
}

// Fills the request's file; false when the fill was given up because this thread is asked to stop
// (it waited for the file's lock), which leaves the file as it was.
bool fillFile(Request *r)
{
    CPcConfig config(r->client->uuid);
    const bool opened = config.open() == 1;
    int filled = -1;
    if (opened)
        filled = r->onlyIfEmpty ? config.fillIfEmpty(*r->answer) : config.createFromTemplate(*r->answer);
    if (!r->onlyIfEmpty)
        r->result = opened ? CNewClientWriter::Added : CNewClientWriter::FillFailed;
    return filled >= 0 || !QThread::currentThread()->isInterruptionRequested();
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
            r->stage = Request::ToUnlist;
            w.toUnlist.append(r);
            w.arrived.wakeOne();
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

// Does one piece of work, a batch to take out of the list, then a batch to list (one of each at a
// time), then a file to fill; false when there is none to take. A thread asked to stop only takes
// clients out of the list. Called and returns with the lock held.
bool step(Work &w, QMutexLocker<QMutex> &locker, bool stopping)
{
    if (!w.toUnlist.isEmpty() && !w.unlisting) {
        for (Request *r : workBatch(w.toUnlist, w.unlisting, locker, unlistBatch))
            r->stage = Request::Done;
    } else if (stopping) {
        return false;
    } else if (!w.toList.isEmpty() && !w.listing) {
        for (Request *r : workBatch(w.toList, w.listing, locker, listBatch)) {
            r->stage = r->toFill ? Request::ToFill : Request::Done;
            if (r->toFill)
                w.toFill.append(r);
        }
    } else if (!w.toFill.isEmpty()) {
        Request *r = w.toFill.takeFirst();
        locker.unlock();
        const bool filled = fillFile(r);
        locker.relock();
        r->stage = filled || r->onlyIfEmpty ? Request::Done : Request::ToUnlist;
        if (r->stage == Request::ToUnlist)
            w.toUnlist.append(r);
    } else {
        return false;
    }
    w.arrived.wakeAll();
    w.changed.wakeAll();
    return true;
}

void serve()
{
    Work &w = work();
    QMutexLocker locker(&w.lock);
    for (;;) {
        if (!step(w, locker, false))
            w.arrived.wait(&w.lock);
    }
}

// Starts the workers that are missing; one that cannot start is tried again with the next client.
void startWorkers(Work &w)
{
    while (w.workers.size() < CNewClientWriter::Workers) {
        QThread *thread = QThread::create(serve);
        thread->start();
        if (!thread->isRunning() && !thread->isFinished()) {
            delete thread;
            return;
        }
        w.workers.append(thread);
    }
}

} // namespace

CNewClientWriter::Result CNewClientWriter::record(const CSet::NewPC &client, const QString &answer)
{
    Request request;
    request.client = &client;
    request.answer = &answer;
    const QThread *self = QThread::currentThread();
    Work &w = work();
    QMutexLocker locker(&w.lock);
    w.toList.append(&request);
    startWorkers(w);
    w.arrived.wakeOne();
    for (;;) {
        const bool stopping = self->isInterruptionRequested();
        if (stopping)
            giveUp(w, &request);
        if (request.stage == Request::Done)
            return request.result;
        // Without a worker the waiting probes take the work, this one's and the others'.
        if (w.workers.isEmpty() && step(w, locker, stopping))
            continue;
        w.changed.wait(&w.lock, kStopSliceMs);
    }
}
