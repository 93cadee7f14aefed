#pragma once

#include <QDomDocument>
#include <QFile>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <map>
#include <string>

// One client of list.xml; the values are the texts of the file in UTF-8.
typedef std::map<std::string, std::string> PCEntry;
// One folder of list.xml: "name" and "value".
typedef QMap<QString, QString> FolderEntry;

// The client list over list.xml in the application directory: clients ("pc") and folders ("folder")
// under the root "pclist". Lists are handed out last-first.
//
// Every change is made under the file's lock on a fresh read of list.xml and replaces the file
// atomically; the object's document then becomes that new content. A list.xml that is not empty and
// does not parse is never written.
class CSet : public QObject
{
    Q_OBJECT
public:
    explicit CSet(QObject *parent);
    CSet();
    ~CSet() override;

    int openList();
    int findPC(const QString &uuid);
    int addPC(const QString &uuid, const QString &name, const QString &ip, const QString &version, const QString &os);
    int addPC(const QString &uuid, const QString &name, const QString &ip);
    // A client found by a scan, for addPCs.
    struct NewPC
    {
        QString uuid;
        QString name;
        QString ip;
        QString version;
        QString os;
    };
    // Adds, in one locked write of list.xml, each of the clients that is not listed yet (as findPC
    // sees it; a UUID given twice is added once, one the store refuses is left out), each as the long
    // form of addPC writes it. added receives the UUIDs this call listed. The number added, or -1 when
    // list.xml could not be changed (then nothing was added).
    int addPCs(const QList<NewPC> &clients, QStringList *added = nullptr);
    int removePC(const QString &uuid);
    // Removes, in one locked write of list.xml, each of these clients as removePC does: 0, or -1 when
    // the root is not "pclist" or list.xml could not be changed (then none was removed). onlyIf, when
    // given, is asked for each listed one while list.xml's lock is held: false keeps it listed.
    int removePCs(const QStringList &uuids, const std::function<bool(const QString &)> &onlyIf = {});
    // Runs action while list.xml's lock is held, only when uuid is listed then (as findPC sees it on a
    // read made under that lock): 1 when it ran, 0 when the client is not listed, or list.xml cannot
    // be locked or does not parse (action did not run). Whatever writes list.xml under its lock, a
    // removal in particular, happens wholly before action or wholly after it.
    int whileListed(const QString &uuid, const std::function<void()> &action);
    int setPCFolder(const QString &uuid, const QString &folder);
    int setNotice(const QString &uuid, bool flag);
    int addFolder(const QString &name, const QString &value);
    int deleteFolder(const QString &value);
    int getPCList(std::list<PCEntry> &list);
    int getFolders(QList<FolderEntry> &list);
    int getFolderList(std::list<std::map<std::string, std::string>> &list);
    QString getAppDir();

    // For the tests of the list's cache: how often a reader in this process has parsed list.xml
    // itself, and a function each reader calls right after it has opened the file (null: none).
    static quint64 readerParses();
    static void setReaderOpenedHook(void (*hook)());

    int writeTestFile(const QString &text);
    int createPCFile(const QString &uuid, const QString &answer);

private:
    QString listPath() const;
    // Both forms of addPC; a null version or os is not written.
    int appendPC(
        const QString &uuid, const QString &name, const QString &ip, const QString *version, const QString *os);
    // The document as openList read it, parsed at its first use.
    const QDomDocument &document();
    // Locked re-read, change, atomic write, through the pugixml tree when it holds the list, else
    // through the DOM. A change returns the operation's result; a root test failure returns -1
    // before it runs and writes nothing. The lock is released as soon as the new list is in place,
    // before the replacement's last sync; placed, when given, runs then.
    template<class DomChange, class TreeChange>
    int modify(
        bool rootTest, DomChange domChange, TreeChange treeChange, const std::function<void()> &placed = nullptr);
    // After a write: the object's document becomes the bytes written, parsed when first needed.
    void remember(const QByteArray &written);

    QDomDocument m_document;
    QFile m_file;
    QByteArray m_raw; // the bytes m_document is (or will be) parsed from
    bool m_parsed = true;
};
