#pragma once

#include "cmessages.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

class CCommandFrameReader;
class QIODevice;

// Receives the file pushes of one connection, each into an update file of its own in the agent's
// directory: "<name>.temp-<process>-<serial>", a name no other push uses (the two roads of an update,
// the console's push to the listener and the server's answer to the update check, may run at once).
// Swaplet puts such a file in place of "<name>", the text before the name's last dot. A push is every
// file frame of the connection followed by its closing mark ("SWAPLETEND:", naming every file with
// its size and SHA-256): it is whole only when the mark has come and every file received matches it.
// Only whole pushes are kept: a push that fails, ends without its mark, does not match it or brings
// less than MinPaceBytes in PaceWindowMs removes the files it wrote, and so does the writer when it
// goes before its files were handed over.
//
//   switch (m_push.read(m_reader, &socket, dir)) {           // on readyRead
//   case CUpdateFileWriter::Refused: socket.abort(); return;
//   case CUpdateFileWriter::Waiting: return;
//   case CUpdateFileWriter::Sealed: hand m_push.finish() to Swaplet; return;
//   case CUpdateFileWriter::OtherCommand: dispatch(m_reader.fields());
//   }
//   m_push.endOfConnection(m_reader);                       // on disconnected: a push under way is refused
//   if (m_push.checkPace()) socket.abort();                  // every second or so
class CUpdateFileWriter
{
public:
    enum Step { Waiting, OtherCommand, Refused, Sealed };

    // Largest file a push may carry, and largest sum of the files of one connection; a larger
    // announcement is refused before anything is written.
    static constexpr qint64 MaxPayload = qint64(1) << 30;
    // Most files one connection may push.
    static constexpr int MaxFiles = 64;
    // The least a push must bring in every PaceWindowMs: a pusher on the slowest honest link sends far
    // more, while a peer dripping bytes would hold the listener and its files for ever.
    static constexpr qint64 MinPaceBytes = 64 * 1024;
    static constexpr qint64 PaceWindowMs = 10000;

    // push names the pushes in the event log ("the server's push").
    explicit CUpdateFileWriter(const QString &push);
    ~CUpdateFileWriter();
    CUpdateFileWriter(const CUpdateFileWriter &) = delete;
    CUpdateFileWriter &operator=(const CUpdateFileWriter &) = delete;

    // Reads what has arrived on the connection, frame after frame, each file push into its file.
    // Waiting: more bytes are needed, or the frame read earlier is no push and is left alone.
    // Sealed: the closing mark has come and matches every file: the push is whole, to be handed over
    // (finish()); nothing more is to be read from the connection.
    // OtherCommand: the head just read is not a file push and no push is under way; the reader holds
    // it for the caller. Refused: the frames cannot be read, a file cannot be taken or written, or
    // something else follows a file: every file is removed, the event log says so, and the caller
    // ends the connection.
    Step read(CCommandFrameReader &reader, QIODevice *device, const QString &dir);
    // As read, for a connection whose first head the caller has read already (reader holds it).
    Step resume(CCommandFrameReader &reader, QIODevice *device, const QString &dir);
    // At the end of the connection: a push under way that has not been sealed is refused.
    void endOfConnection(const CCommandFrameReader &reader);
    // True when the push under way has brought less than MinPaceBytes in the last PaceWindowMs: it is
    // refused (files removed, event log) and the caller ends the connection.
    bool checkPace();

    // Removes the update files that agents which are no longer running left in dir (killed during a
    // push): a name "<name>.temp-<pid>-<serial>" whose pid is no live process, and which no live
    // process names in its command line (Swaplet installing it). Returns how many were removed.
    static int removeLeftovers(const QString &dir);

    // Removes every file of the connection: the one being received and those received whole.
    void abandon();
    // Gives up the push of the connection, every file removed, and says why in the event log: the
    // update is not installed.
    void refuse(const QString &why);
    // The whole files in the order they arrived, now the caller's; nothing is left to remove.
    QStringList finish();

    // Name, size and SHA-256 of each whole file, in the order finish() gives them.
    const QList<CMessages::PushedFile> &received() const { return m_received; }
    bool isReceiving() const { return m_receiving; }
    bool isUnderWay() const { return m_receiving || m_markPending || !m_files.isEmpty(); }
    // The bytes the push under way has brought so far (its files and its mark), on disk as it came.
    qint64 receivedBytes() const { return m_pushBytes; }

private:
    enum Result { Receiving, Complete, Failed };

    // Checks the push header and creates the next update file. False (nothing written, and the files
    // of the connection kept) for a name that would leave the directory, a payload that cannot be
    // sized or goes beyond the limits, or a file that cannot be created.
    bool start(const QStringList &fields, qint64 payloadSize, const QString &dir);
    // Writes what has arrived of the payload. Failed (every file of the connection removed) when the
    // frame or the write fails.
    Result receive(CCommandFrameReader &reader, QIODevice *device);
    QString newPath(const QString &dir, const QString &name);
    Step readFrames(CCommandFrameReader &reader, QIODevice *device, const QString &dir, bool headRead);
    bool matchesMark() const;
    void counted(qint64 bytes);

    QFile m_file; // opened on its descriptor, so it does not know its name
    QString m_path;
    bool m_receiving = false;
    QStringList m_files; // whole files, not yet handed over
    QStringList m_names; // their pushed names, to take a name pushed twice only once
    QList<CMessages::PushedFile> m_received; // size and digest of each whole file, as m_files
    QCryptographicHash m_hash {QCryptographicHash::Sha256}; // of the file being received
    qint64 m_fileBytes = 0;
    bool m_markPending = false; // the closing mark's payload is being read
    QByteArray m_mark;
    QElapsedTimer m_window; // pace: the bytes of the push since the window began
    qint64 m_windowBytes = 0;
    qint64 m_pushBytes = 0; // received since the push began
    qint64 m_bytes = 0; // announced so far on this connection
    QString m_error;
    QString m_pushName;
};
