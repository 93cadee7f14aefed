#pragma once

#include <QString>
#include <QStringList>

// Times the client agent's road to the inventory: for each of the thirteen inventory classes a new
// Device object made by its ProgID, one late-bound "query" call, release. Prints milliseconds and
// answer sizes per class and the total of each pass.
class CInquixBench
{
public:
    // Arguments: [--passes N] [--registered] [--library PATH] [--packages N [--machine DIR]].
    // Without --registered the bench registers Inquix in a private class registry of its own. With
    // --packages the queries read a made-up machine whose package database holds N installed
    // packages (some of two architectures, some awaiting triggers), in DIR when given (kept, so
    // another build can be pointed at it through BRAMIX_WMI_ROOT), else in a temporary directory.
    // Prints the process's peak memory last. Returns the exit code.
    int run(const QStringList &arguments);

private:
    struct CResult
    {
        double ms = 0;
        qint64 bytes = 0;
        int objects = 0;
        bool ok = false;
    };

    CResult queryOnce(const QString &wql);
    bool registerPrivately(const QString &library);
    static bool makeMachine(const QString &root, int packages);
};
