#pragma once

#include "cshortframereader.h"

#include <QDomDocument>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

// Sends the client's unacknowledged change records to the server, once per service start:
//
//   CChangeNotice *notice = new CChangeNotice;
//   notice->init();          // throws "Open set.xml error in CChangeNotice::init" or
//                            //        "Xml file format error in CChangeNotice::init" (const char *)
//   notice->noticeChange();  // throws "Xml file format error,no set node found in CChangeNotice::noticeChange"
//
// noticeChange collects every record whose notice is "no" and, when there is one, connects to the
// server address of set.xml on the server port; the "changelog:" message goes out once connected, and
// "setChange:ok" marks the collected records notice="yes". The notice is not sent again: records
// the server did not acknowledge go out again at the next service start. The marking is not given up:
// when set.xml cannot be written (a full disk), an error goes to the event log and the write is
// tried again every RetryMs while the agent runs, so acknowledged records are not sent (and stored
// by the server) again at the next start.
class CChangeNotice : public QObject
{
    Q_OBJECT

public:
    CChangeNotice();
    explicit CChangeNotice(QObject *parent);
    ~CChangeNotice() override;

    int init();
    int noticeChange();

    static constexpr int RetryMs = 10000;

private slots:
    void readResult();
    void sendContent();
    void recordAcknowledgement();

private:
    static void markRecords(QDomDocument &doc, const QStringList &pending);

    QFile m_file;
    QDomDocument m_doc;
    QStringList m_pending;
    QTcpSocket m_socket;
    QString m_items;
    CShortFrameReader m_reader;
    QTimer m_retry; // the marking, while set.xml cannot be written
    bool m_unrecorded = false; // an error about it is in the event log
};
