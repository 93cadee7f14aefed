#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>

// Where the scan keeps large answers on disk, and how much of the disk it may take: the temporary
// directory is shared with every other program, so the scan's files together take at most half of
// the space that would be free without them, looked at again with every step. A directory on the
// file system of the store (list.xml and the client files) is used only while that leaves room for
// the fills of the answers held beside it, so answers never make the client files' writes fail.
// When TMPDIR is missing or unusable, /tmp or /var/tmp serve if they are not on the store's file
// system; otherwise there is no directory, and answers are kept in memory (within the same budget).
class CTempSpace
{
public:
    // What a fill may need on the store's file system for each byte of answer held: the client file
    // holds the rows with their markup and digests, and is written beside the one it replaces.
    static constexpr int FillBytesPerAnswerByte = 4;

    static CTempSpace &scan();

    // An unlinked file of our own in the directory in use (chosen when none of our files is open), -1
    // when no directory can be used. Each file is closed through closeFile().
    int openFile();
    // Closes fd and gives back the bytes it held.
    void closeFile(int fd, qint64 bytes);
    // Room on disk for bytes more in our files (in fd, when given): true when they fit within the
    // share. fillBytes is what the answers held may need for their fills (checked on the store's file
    // system only).
    bool take(qint64 bytes, qint64 fillBytes, int fd = -1);
    // What our files may hold in all within the share (the figures of the disk looked at again at
    // most every RoomMs), with newFiles more of them holding bytes; 0 when no directory can be used.
    qint64 room(qint64 fillBytes, int newFiles = 0);
    static constexpr int RoomMs = 100;
    // Bytes our files hold now.
    qint64 held() const;
    // The directory in use; empty when none.
    QString directory() const;

    // Without the share (any room the file system gives is taken): for tests, to show what the share
    // keeps free.
    static void setShareKept(bool kept);

private:
    QString chooseDirectory() const;
    // The share, less a block for each file that holds bytes and for filesMore more (what each may
    // take beyond what is held); the disk's figures read anew when fresh, else at most RoomMs old.
    // Called with the lock held.
    qint64 shareLocked(qint64 fillBytes, bool fresh, int filesMore);

    mutable QMutex m_lock;
    QString m_dir;
    bool m_storeFs = false; // m_dir lies on the store's file system
    qint64 m_held = 0;
    // Open, with the bytes each holds. One that holds bytes may take up to a block more; an empty one
    // takes nothing (probes waiting for room each have one, and must not shrink the others' room).
    QHash<int, qint64> m_files;
    // The disk's figures as last read: free space with what our files take, and the block size.
    qint64 m_freeWithOurs = 0;
    qint64 m_blockBytes = 0;
    QElapsedTimer m_readAt;
};
