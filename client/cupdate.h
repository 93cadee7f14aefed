#pragma once

#include "ccommandframereader.h"
#include "cupdatefilewriter.h"

#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

// The update check of a service start: connects to the server address of set.xml on the server port
// and, once connected, sends "update:<version>:<platform>:<host label>". The server either closes the
// connection or pushes the update files on it, then their closing mark. Every pushed file goes into an
// update file of its own (see CUpdateFileWriter); once the mark has come and matches them, all of them
// are handed to Swaplet together, which ends the agent. A push cut anywhere, ended without its mark or
// slower than the least pace installs nothing.
//
//   CUpdate *update = new CUpdate;
//   update->checkUpdate();   // throws CSet::init's texts when set.xml cannot be read
class CUpdate : public QObject
{
    Q_OBJECT

public:
    CUpdate();
    ~CUpdate() override;

    int checkUpdate();
    QString getDir(QString path);

private slots:
    void sendCommand();
    void readInfo();
    void connectionEnded();
    void tick();

private:
    void handOver();

    QTcpSocket m_socket;
    CCommandFrameReader m_reader; // total, header length, header and payload count of the frame
    CUpdateFileWriter m_push;
    QTimer m_tick;
};
