#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// One update record: "ip", "time", "type", "oldVersion", "newVersion" and "files" (paths joined
// by ";").
typedef QMap<QString, QString> UpdateRecord;

// The update log updateLog.xml: one "record" per started client update, in the order added.
//
// addRecord changes the document in memory only; save appends the records added since init to a
// fresh read of the file under its lock, so records that another object saved meanwhile stay.
class CUpdateLog : public QObject
{
public:
    CUpdateLog();
    ~CUpdateLog() override;

    int init();
    void addRecord(const QString &ip, const QString &oldVersion, const QString &newVersion, const QStringList &files,
        const QString &type);
    // 0, or -1 when the records could not be written (the file is then left as it was).
    int save();
    void getRecords(QList<UpdateRecord> &records);

    // The records of updateLog.xml as getRecords gives them, read as a stream without a document:
    // record gets each record's number (its place in file order, from 0) and its "ip", "type",
    // "oldVersion", "newVersion", "time" and "files" texts. A record holding another is handed over
    // after it. False, after some records perhaps, when the file does not parse: nothing it gave
    // counts then. No file, or a root other than "log", gives no record. record returning false ends
    // the reading.
    static bool stream(const std::function<bool(qsizetype, const QString (&)[6])> &record);

    QString getAppDir();

private:
    QString logPath();

    QDomDocument m_document;
    QFile m_file;
    QList<QDomElement> m_pending;
};
