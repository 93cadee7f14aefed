/*
 * Decides the fate of a sealed push in three checks, in this order: files already in place, a
 * back-off held by the record of a failed set (skipped when forced), then the start of Swaplet.
 * Each refusal removes the update files and writes one event-log line. At start, a cut-short
 * installation is first mended through CSwapletPlan. Then a recorded failure is reported once and
 * marked as logged in dir.
 */
#include "cupdategate.h"

#include "cfailedupdate.h"
#include "cswaplet.h"
#include "cswapletplan.h"
#include "qtservicebase.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace {

// Writes nothing when no service instance exists; the default type is Error.
void log(const QString &text, QtServiceBase::MessageType type = QtServiceBase::Error)
{
    if (QtServiceBase *service = QtServiceBase::instance())
        service->logMessage(text, type, 0, 0);
}

void remove(const QStringList &files)
{
    for (const QString &file : files)
        QFile::remove(file);
}

// Every file received equals the file in place: size first, so that a differing file is not read.
bool allInPlace(const QString &dir, const QList<CMessages::PushedFile> &received)
{
    // A file that is missing, is not a regular file or has another size ends the check before its
    // content is hashed.
    for (const CMessages::PushedFile &file : received) {
        const QString target = dir + QLatin1Char('/') + file.name;
        const QFileInfo info(target);
        if (!info.isFile() || info.size() != file.size)
            return false;
        const CFailedUpdate::File inPlace = CFailedUpdate::fileAt(target, file.name);
        if (inPlace.size != file.size || inPlace.sha256 != file.sha256)
            return false;
    }
    // An empty push is never counted as in place, so it goes on to the later checks.
    return !received.isEmpty();
}

} // namespace

bool CUpdateGate::handOver(QObject *parent, const QString &dir, const QStringList &files,
    const QList<CMessages::PushedFile> &received, const QString &push, bool forced)
{
    if (allInPlace(dir, received)) {
        remove(files);
        log(QStringLiteral("update not installed: every file of %1 is in place already").arg(push),
            QtServiceBase::Information);
        return false;
    }
    CFailedUpdate failed;
    // The console's push (forced) skips the back-off. Otherwise a failure record is loaded from
    // dir, and its identity is compared with that of the set just received, built from the same
    // names, sizes and digests.
    if (!forced && failed.load(dir)) {
        QList<CFailedUpdate::File> set;
        for (const CMessages::PushedFile &file : received)
            set.append(CFailedUpdate::File {file.name, file.size, file.sha256});
        if (failed.holdsBack(CFailedUpdate::identity(set), QDateTime::currentMSecsSinceEpoch())) {
            remove(files);
            log(QStringLiteral("update not installed: %1 holds the update that failed at %2; it is not installed "
                               "again before %3")
                    .arg(push, CFailedUpdate::timeText(failed.whenMs()), CFailedUpdate::timeText(failed.retryMs())),
                QtServiceBase::Information);
            return false;
        }
    }
    QString error;
    // Swaplet receives the update file paths, not the pushed names; on failure, error holds the
    // reason that goes into the log.
    if (!CSwaplet::start(parent, dir, files, &error)) {
        remove(files);
        log(QStringLiteral("update not installed: Swaplet cannot be started (%1)").arg(error));
        return false;
    }
    return true;
}

void CUpdateGate::atStart(const QString &dir)
{
    QString what;
    // NewSet and OldSet both mean a cut-short installation was finished one way or the other, and
    // are logged as a warning; NoPlan and Running leave nothing to tell.
    switch (CSwapletPlan::mendLeft(dir, &what)) {
    case CSwapletPlan::NewSet:
    case CSwapletPlan::OldSet:
        log(QStringLiteral("an update installation cut short was mended: ") + what, QtServiceBase::Warning);
        break;
    case CSwapletPlan::Failed:
        log(QStringLiteral("an update installation cut short cannot be mended: ") + what);
        break;
    case CSwapletPlan::NoPlan:
    case CSwapletPlan::Running:
        break;
    }
    CFailedUpdate failed;
    // markLogged writes to dir, so a later start finds the record logged and stays silent.
    if (failed.load(dir) && !failed.isLogged()) {
        log(QStringLiteral("update not installed at %1: %2; the same update is not installed again before %3")
                .arg(
                    CFailedUpdate::timeText(failed.whenMs()), failed.why(), CFailedUpdate::timeText(failed.retryMs())));
        failed.markLogged(dir);
    }
}
