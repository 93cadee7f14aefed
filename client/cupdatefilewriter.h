#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

class CCommandFrameReader;
class QIODevice;

// Receives the file pushes of one connection, each into an update file of its own in the agent's
// directory: "<name>.temp-<process>-<serial>", a name no other push uses (the two roads of an update,
// the console's push to the listener and the server's answer to the update check, may run at once).
// Swaplet puts such a file in place of "<name>", the text before the name's last dot. A push is every
// file frame of the connection, complete when the peer ends the connection after whole frames. Only
// whole pushes are kept: a push that fails or ends cut removes the files it wrote, and so does the
// writer when it goes before its files were handed over.
//
//   switch (m_push.read(m_reader, &socket, dir)) {           // on readyRead
//   case CUpdateFileWriter::Refused: socket.abort(); return;
//   case CUpdateFileWriter::Waiting: return;
//   case CUpdateFileWriter::OtherCommand: dispatch(m_reader.fields());
//   }
//   if (m_push.isComplete(m_reader)) hand m_push.finish() to Swaplet   // on disconnected
class CUpdateFileWriter
{
public:
    enum Step { Waiting, OtherCommand, Refused };

    // Largest file a push may carry, and largest sum of the files of one connection; a larger
    // announcement is refused before anything is written.
    static constexpr qint64 MaxPayload = qint64(1) << 30;
    // Most files one connection may push.
    static constexpr int MaxFiles = 64;

    // push names the pushes in the event log ("the server's push").
    explicit CUpdateFileWriter(const QString &push);
    ~CUpdateFileWriter();
    CUpdateFileWriter(const CUpdateFileWriter &) = delete;
    CUpdateFileWriter &operator=(const CUpdateFileWriter &) = delete;

    // Reads what has arrived on the connection, frame after frame, each file push into its file.
    // Waiting: more bytes are needed, or the frame read earlier is no push and is left alone.
    // OtherCommand: the head just read is not a file push and no push is under way; the reader holds
    // it for the caller. Refused: the frames cannot be read, a file cannot be taken or written, or
    // something else follows a file: every file is removed, the event log says so, and the caller
    // ends the connection.
    Step read(CCommandFrameReader &reader, QIODevice *device, const QString &dir);
    // At the end of the connection: true when a push is complete (every frame whole), to be handed
    // over; a push cut anywhere is refused.
    bool isComplete(const CCommandFrameReader &reader);

    // Removes every file of the connection: the one being received and those received whole.
    void abandon();
    // Gives up the push of the connection, every file removed, and says why in the event log: the
    // update is not installed.
    void refuse(const QString &why);
    // The whole files in the order they arrived, now the caller's; nothing is left to remove.
    QStringList finish();

    bool isReceiving() const { return m_receiving; }
    bool isUnderWay() const { return m_receiving || !m_files.isEmpty(); }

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

    QFile m_file; // opened on its descriptor, so it does not know its name
    QString m_path;
    bool m_receiving = false;
    QStringList m_files; // whole files, not yet handed over
    QStringList m_names; // their pushed names, to take a name pushed twice only once
    qint64 m_bytes = 0; // announced so far on this connection
    QString m_error;
    QString m_pushName;
};
