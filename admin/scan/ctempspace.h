#pragma once

#include <QMutex>
#include <QSet>
#include <QString>

// Where the scan keeps the answers that arrive: unlinked files in the store's own directory, beside
// list.xml and the client files. An answer's client file is written on that file system anyway, so an
// answer needs no room anywhere else (no temporary directory, which is often a small tmpfs, and no
// memory beyond its probe's read step). What the answers under way may claim in all follows the store
// disk's free space: each claim stands for its file and for the client file it becomes, and the files
// together take at most half of the space that would be free without them.
class CTempSpace
{
public:
    // What a fill may need on the store's file system for each byte of answer: the client file holds
    // the rows with their markup and digests, and is written beside the one it replaces.
    static constexpr int FillBytesPerAnswerByte = 4;

    static CTempSpace &scan();

    // An unlinked file of our own in the store's directory, -1 when none can be made there. Each file
    // is closed through closeFile().
    int openFile();
    void closeFile(int fd);
    // What the answers under way may claim in all now: half of the store disk's space that would be
    // free without our files, shared between the answers and their fills. The disk's figures are read
    // anew each time: client files written a moment ago count.
    qint64 room();
    // The directory the files are made in.
    QString directory() const;

private:
    mutable QMutex m_lock;
    QSet<int> m_files;
};
