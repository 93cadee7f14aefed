#pragma once

#include <QString>
#include <QStringList>

// Mounts for the tests and benchmarks that run in a mount namespace of their own (scan-netns.sh makes
// one beside the network namespace): a temporary directory that fills up, or one that cannot be
// written, whatever the user. Everything mounted is unmounted when the object goes.
class CTestMount
{
public:
    CTestMount() = default;
    ~CTestMount();
    CTestMount(const CTestMount &) = delete;
    CTestMount &operator=(const CTestMount &) = delete;

    // True when mounts made here are seen by this process alone; else reason says why not.
    static bool inPrivateNamespace(QString *reason);

    // A tmpfs of bytes (rounded up to pages) on dir.
    bool tmpfs(const QString &dir, qint64 bytes);
    // dir, read-only from now on (a read-only bind of itself).
    bool readOnly(const QString &dir);

private:
    QStringList m_mounted; // in the order mounted
};

// In a test function or a data row: skip when mounts would not stay private.
#define BRAMIX_MOUNT_GUARD()                                                                                           \
    do {                                                                                                               \
        QString bramixReason;                                                                                          \
        if (!CTestMount::inPrivateNamespace(&bramixReason))                                                            \
            QSKIP(qPrintable(bramixReason));                                                                           \
    } while (false)
