#pragma once

#include <QCoreApplication>
#include <QString>

class QTextStream;

// Swaplet's application object: every tick of its one timer runs the whole job, which puts the
// received update files in place of the old ones, all or none, the client program last, and starts
// the client again, once. Every argument is an update file; its target is its path cut before the
// last dot ("<dir>/BramixClient.temp" and "<dir>/BramixClient.temp-17-1" both replace
// "<dir>/BramixClient"). When the files cannot all be put in place, every old file is put back, the
// agent's update files are removed and the old client is started again, once, the log saying why;
// the failed set is recorded (CFailedUpdate) so that the agent does not hand it over again at once.
// The installation runs under a plan on disk (CSwapletPlan): a job killed half-way is mended by the
// client's next start or by the next job, which mends any plan left before anything else.
class MyApp : public QCoreApplication
{
    Q_OBJECT

public:
    MyApp(int &argc, char **argv);
    ~MyApp() override;

    void setArguments(int argc, const QString &para);
    // Every update file, the first one (para) included.
    void setUpdateFiles(const QStringList &files);

    // Directory of the running program's file: the client's directory, home of the log.
    static QString applicationDirectory();

    // Target of an update file: its path without the last "." and what follows it. Empty when the
    // file name itself has no "." (the cut would fall in a directory name or keep the whole path).
    static QString targetPath(const QString &updateFile);

    // Tick length: 5000 ms. Tests shorten it through BRAMIX_TEST_SWAPLET_TICK_MS; nothing else
    // reads that variable.
    static int tickInterval();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void runJob(QTextStream &log);
    bool putInPlace(const QStringList &files, const QStringList &targets, QString *why);
    void startService(QTextStream &log);
    void startClient(QTextStream &log);
    static void removeUpdateFiles(const QStringList &files);

    int argc;
    QString para;
    QStringList m_files;
    // Set once the update files have been renamed into place, so that a job repeated after an
    // exception never touches the files it already put there.
    bool m_placed = false;
    // Test seam (BRAMIX_TEST_SWAPLET_FAULT=after-rename): the first job throws after its rename.
    bool m_faultAfterRename;
};
