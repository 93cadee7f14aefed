#include "cpaintthreads.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

// A thread the system refused is asked for again after this.
const int kRetryMs = 1000;
// At the end the pool's idle threads finish at once; only a thread that never started keeps it busy.
const int kEndWaitMs = 2000;

std::atomic<int> g_exitStatus {EXIT_FAILURE};
// As many threads as the pool had room for at the first window. GUI thread only.
int g_wanted = 0;

// Whether the system gives a thread with the pool's stack size now: one of our own, started and ended.
bool threadStarts(uint stackSize)
{
    const std::unique_ptr<QThread> probe(QThread::create([] {}));
    probe->setStackSize(stackSize);
    probe->start();
    if (!probe->isRunning() && !probe->isFinished())
        return false;
    probe->wait();
    return true;
}

// Runs as the application object goes, before it waits for the pool without end.
void endWithoutWaiting()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    if (!pool || pool->waitForDone(kEndWaitMs))
        return;
    std::fprintf(stderr, "A painting thread never started: the program ends without waiting for it.\n");
    std::fflush(nullptr);
    std::_Exit(g_exitStatus);
}

void grow()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    if (!pool)
        return;
    const int room = pool->maxThreadCount();
    // Room for the threads asked for here beside those the pool counts busy.
    pool->setMaxThreadCount(pool->activeThreadCount() + g_wanted);
    const auto hold = std::make_shared<QSemaphore>();
    const auto cap = std::make_shared<std::atomic<int>>(0);
    int asked = 0;
    // Each holds its thread until all are asked for, so that each takes a thread of its own (an idle
    // one first, then a new one). The first to run has a thread that works: it holds the pool to the
    // threads it has.
    while (asked < g_wanted && threadStarts(pool->stackSize())) {
        pool->start([pool, hold, cap] {
            hold->acquire();
            if (const int threads = cap->exchange(0))
                pool->setMaxThreadCount(threads);
        });
        ++asked;
    }
    if (asked == 0) {
        pool->setMaxThreadCount(room);
    } else {
        // Every thread of the pool is busy now: held here, or never started. Until one held here runs,
        // the painting may still ask for threads of its own, beside any that never started.
        const int threads = pool->activeThreadCount();
        pool->setMaxThreadCount(threads + g_wanted);
        cap->store(threads);
        hold->release(asked);
    }
    if (asked < g_wanted)
        QTimer::singleShot(kRetryMs, qApp, grow);
}

} // namespace

void CPaintThreads::keep()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QThreadPool *pool = QThreadPool::globalInstance();
        pool->setExpiryTimeout(-1);
        g_wanted = pool->maxThreadCount();
        qAddPostRoutine(endWithoutWaiting);
        grow();
    });
}

void CPaintThreads::setExitStatus(int status)
{
    g_exitStatus = status;
}
