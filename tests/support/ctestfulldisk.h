#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

// A small file system that can be filled, for the tests of what a full disk does: a tmpfs mounted
// in a mount namespace of the helper process's own, so that nothing of it is seen outside.
class CTestFullDisk
{
public:
    // The unshare options that give a process a mount namespace it may mount in: as root a mount
    // namespace alone, otherwise a user namespace too. Empty, with why, when neither works here.
    static QStringList namespaceOptions(QString *why);

    // Starts program with arguments in a mount namespace of its own (options from namespaceOptions)
    // after mounting a tmpfs of sizeKiB on dir there.
    static void start(QProcess &p, const QStringList &options, const QString &dir, qint64 sizeKiB,
        const QString &program, const QStringList &arguments = QStringList());

    // Fills the file system that holds dir with a file of that name; false when nothing could be
    // written. The file's removal makes the room again.
    static bool fill(const QString &file);

    // The "RESULT key=value ..." lines a helper printed, as one map.
    static QMap<QString, QString> results(const QByteArray &output);
};
