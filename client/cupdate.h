#pragma once

#include "ccommandframereader.h"
#include "cupdatefilewriter.h"

#include <QObject>
#include <QString>
#include <QTcpSocket>

// The update check of a service start: connects to the server address of set.xml on the server port
// and, once connected, sends "update:<version>:<platform>:<host label>". The server either closes the
// connection or pushes the update files on it and then ends it. Every pushed file goes into an update
// file of its own (see CUpdateFileWriter); when the server ends the connection after whole frames,
// all of them are handed to Swaplet together, which ends the agent. A push cut anywhere installs
// nothing.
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

private:
    void handOver();

    QTcpSocket m_socket;
    CCommandFrameReader m_reader; // total, header length, header and payload count of the frame
    CUpdateFileWriter m_push;
};
