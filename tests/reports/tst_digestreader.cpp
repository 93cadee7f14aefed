// The streaming digest reader against the store's document reader, on the files the store writes and
// on every oddity its fast scanner hands over to the toolkit's parser; the digest cache against file
// replacement.
#include "cdigestcache.h"
#include "cdigestreader.h"
#include "cpcconfig.h"
#include "cstoretestrun.h"
#include "ctestthreadrefusal.h"
#include "cxmlfile.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <utime.h>

namespace {

// The one client that most tests write and read; its store file is this name plus ".xml", and the
// store is emptied before each test, so nothing else is there.
const QString kUuid = QStringLiteral("{0a1b2c3d-0000-4000-8000-00000000000a}");

// The expected answer for every comparison here: the same client's file read through CPcConfig,
// the store's document reader, and its digests collected by getDigests.
QMap<QString, QString> byDocument()
{
    CPcConfig c(kUuid);
    c.open();
    QMap<QString, QString> m;
    c.getDigests(m);
    return m;
}

} // namespace

// Checks CDigestReader::read, parse and readAll against CPcConfig, and CDigestCache against
// rewrites, renames, file age and list changes.
class TestDigestReader : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before each test function and before each data row, so every row starts
    // from an empty store.
    void init() { CStoreTestRun::clear(); }

    // Rows above the "unclosed" one are well-formed XML; the rows from there down are not. Each
    // row is one whole file.
    void sameAsDocumentReader_data()
    {
        QTest::addColumn<QByteArray>("xml");
        const QByteArray decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        // Shaped like a saved client: a root time stamp, class elements holding content elements
        // with digest attributes, a changelog record that also carries a digest attribute, and an
        // empty class.
        QTest::newRow("store file") << decl
                + "<config lastupdate=\"December 10 2026 10:00:00\">\n"
                  "    <CPU lastupdate=\"x\">\n"
                  "        <content digest=\"Intel(R) Core(TM)2 CPU 6600 @ 2.40GHz\">Name=Intel&#xa;</content>\n"
                  "    </CPU>\n"
                  "    <MemoryDevice>\n        <content digest=\"1024 M\">Capacity=1073741824\n</content>\n"
                  "        <content digest=\"512 M\">Capacity=536870912\n</content>\n"
                  "        <changelog><record time=\"t\" type=\"add\" digest=\"512 M\" notice=\"no\">x</record>"
                  "</changelog>\n    </MemoryDevice>\n    <Printer/>\n</config>\n";
        // Entity and character references in an attribute and in text; both readers must resolve
        // them alike.
        QTest::newRow("references and markup in texts")
            << QByteArray("<r lastupdate=\"a&amp;b\"><Software><content digest=\"&lt;script&gt;&quot;&apos;&#65;&#x42;"
                          "\">&lt;b&gt; &amp; ]]&gt;</content></Software></r>");
        // XML turns literal tab and line-end characters in attribute values into spaces, while
        // character references such as &#xa; survive; both readers must agree on each.
        QTest::newRow("line ends and tabs in attributes")
            << QByteArray("<r><OS><content digest=\"a\r\nb\tc\nd\re&#xa;f&#9;\">x\r\ny</content></OS></r>");
        // Multi-byte UTF-8 in an attribute and in text.
        QTest::newRow("non-ASCII") << QByteArray(
            "<r><OS><content digest=\"Windows \xe5\xae\x8b\xe4\xbd\x93 \xf0\x9f\x98\x80\">"
            "\xc3\xa9</content></OS></r>");
        // The CDATA section holds text that looks like a content element; only the real element
        // after it may give a digest.
        QTest::newRow("comment, PI, CDATA") << QByteArray(
            "<?xml version='1.0'?><!-- c --><?pi data?><r><!-- in --><OS><![CDATA[<content digest=\"no\">]]>"
            "<content digest=\"yes\"/></OS></r><!-- after -->\n");
        // A content element nested in another element inside the class, and a content element
        // without a digest.
        QTest::newRow("nested content and missing digest")
            << QByteArray("<r><OS><group><content digest=\"deep\"><content digest=\"deeper\"/></content></group>"
                          "<content/></OS></r>");
        QTest::newRow("class twice, later wins") << QByteArray("<r><OS><content digest=\"1\"/></OS><OS/></r>");
        // A class element whose name is the same as the key the root time stamp is stored under.
        QTest::newRow("class named lastupdate")
            << QByteArray("<r lastupdate=\"root\"><lastupdate><content digest=\"1\"/>"
                          "</lastupdate></r>");
        QTest::newRow("self-closing root") << QByteArray("<r lastupdate=\"t\"/>");
        QTest::newRow("BOM") << QByteArray("\xef\xbb\xbf<r><OS><content digest=\"b\"/></OS></r>");
        // A value starting with the character U+FEFF keeps it: it is no byte order mark there.
        QTest::newRow("U+FEFF starting values")
            << QByteArray("<r lastupdate=\"\xef\xbb\xbf\xef\xbb\xbft\"><OS><content digest=\"\xef\xbb\xbf\"/>"
                          "<content digest=\"\xef\xbb\xbf&amp;\"/></OS></r>");
        // The byte after "caf" is not valid UTF-8 on its own, so both readers must decode by the
        // declared encoding.
        QTest::newRow("Latin-1 declared") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                                                        "<r><OS><content digest=\"caf\xe9\"/></OS></r>");
        // An entity declared in the internal subset and used in an attribute.
        QTest::newRow("doctype with entity")
            << QByteArray("<!DOCTYPE r [<!ENTITY e \"ent\">]><r><OS><content digest=\"&e;\"/></OS></r>");
        // Prefixed element and attribute names; the readers must treat them the same way.
        QTest::newRow("declared namespace") << QByteArray("<r xmlns:x=\"urn:x\"><x:OS><x:content digest=\"n\"/>"
                                                          "<content x:digest=\"m\"/></x:OS></r>");
        // Blanks before ">" and "/>", around "=", and single-quoted values.
        QTest::newRow("spaces in end tag") << QByteArray("<r ><OS ><content digest = 'q' /></OS  ></r >");
        // Not well-formed: the document reader sees an empty document.
        QTest::newRow("unclosed") << QByteArray("<r><OS><content digest=\"1\"/></OS>");
        QTest::newRow("mismatched") << QByteArray("<r><OS><content digest=\"1\"/></Os></r>");
        QTest::newRow("duplicate attribute") << QByteArray("<r><OS><content digest=\"1\" digest=\"2\"/></OS></r>");
        QTest::newRow("attributes without blank") << QByteArray("<r><OS><content a=\"1\"digest=\"2\"/></OS></r>");
        QTest::newRow("double dash in comment") << QByteArray("<r><!-- a -- b --><OS/></r>");
        QTest::newRow("unknown entity") << QByteArray("<r><OS><content digest=\"&nbsp;\"/></OS></r>");
        QTest::newRow("bad character reference") << QByteArray("<r><OS><content digest=\"&#1;\"/></OS></r>");
        QTest::newRow("control character") << QByteArray("<r><OS><content digest=\"a\">\x01</content></OS></r>");
        // A lead byte followed by a byte that cannot continue it.
        QTest::newRow("invalid UTF-8") << QByteArray("<r><OS><content digest=\"\xc3\x28\"/></OS></r>");
        QTest::newRow("lt in attribute") << QByteArray("<r><OS><content digest=\"a<b\"/></OS></r>");
        QTest::newRow("text after root") << QByteArray("<r/>x");
        QTest::newRow("two roots") << QByteArray("<r/><s/>");
        QTest::newRow("undeclared prefix") << QByteArray("<r><x:OS/></r>");
        QTest::newRow("cdata end in text") << QByteArray("<r><OS>]]></OS></r>");
        // No bytes at all, and then only blanks: no root element in either case.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("only blanks") << QByteArray("  \n");
    }

    // The file is written first because byDocument reads it from disk. Both the file path (read)
    // and the in-memory bytes (parse) must give the same map.
    void sameAsDocumentReader()
    {
        QFETCH(QByteArray, xml);
        QVERIFY(CStoreTestRun::write(kUuid + ".xml", xml));
        QCOMPARE(CDigestReader::read(kUuid), byDocument());
        QCOMPARE(CDigestReader::parse(xml), byDocument());
    }

    // Files the store's reader refuses give the search nothing either (as Details shows them
    // unreadable); the ones it takes give the same digests. Each row has a class and a time stamp,
    // so a refusal shows.
    void refusesWhatTheStoreRefuses_data()
    {
        // Text placed before the root element, usually the XML declaration.
        QTest::addColumn<QByteArray>("head");
        // Placed as the first child of the root, before the OS class.
        QTest::addColumn<QByteArray>("inRoot");
        // Whether CXmlFile::parse accepts the file; the test checks this flag before anything
        // else.
        QTest::addColumn<bool>("readable");
        const QByteArray v = "version=\"1.0\"";
        // Keywords and values in the XML declaration are case sensitive. Only space, tab, CR and
        // LF count as blanks there, and its attributes come in a fixed order: version, encoding,
        // standalone. Each refused row breaks one of these rules.
        QTest::newRow("version keyword in capitals") << QByteArray("<?xml VERSION=\"1.0\"?>") << QByteArray() << false;
        QTest::newRow("encoding keyword in capitals")
            << "<?xml " + v + " ENCODING=\"UTF-8\"?>" << QByteArray() << false;
        QTest::newRow("standalone value in capitals")
            << "<?xml " + v + " standalone=\"YES\"?>" << QByteArray() << false;
        QTest::newRow("declaration in capitals") << "<?XML " + v + "?>" << QByteArray() << false;
        QTest::newRow("form feed before the end") << "<?xml " + v + "\f?>" << QByteArray() << false;
        QTest::newRow("vertical tab before the end") << "<?xml " + v + "\v?>" << QByteArray() << false;
        QTest::newRow("form feed before equals") << QByteArray("<?xml version\f=\"1.0\"?>") << QByteArray() << false;
        QTest::newRow("vertical tab between") << "<?xml " + v + "\vencoding=\"UTF-8\"?>" << QByteArray() << false;
        QTest::newRow("no blank between") << "<?xml " + v + "encoding=\"UTF-8\"?>" << QByteArray() << false;
        QTest::newRow("standalone before encoding")
            << "<?xml " + v + " standalone=\"yes\" encoding=\"UTF-8\"?>" << QByteArray() << false;
        QTest::newRow("unknown declaration attribute") << "<?xml " + v + " speed=\"1\"?>" << QByteArray() << false;
        // Refused by the store's reader even though the version number is a real one.
        QTest::newRow("version 1.1") << QByteArray("<?xml version=\"1.1\"?>") << QByteArray() << false;
        QTest::newRow("empty encoding") << "<?xml " + v + " encoding=\"\"?>" << QByteArray() << false;
        QTest::newRow("mixed quotes") << QByteArray("<?xml version=\"1.0'?>") << QByteArray() << false;
        QTest::newRow("second declaration") << "<?xml " + v + "?><?xml " + v + "?>" << QByteArray() << false;
        // A document type declaration belongs only before the root, and only once.
        QTest::newRow("document type inside the root") << QByteArray() << QByteArray("<!DOCTYPE r>") << false;
        QTest::newRow("document type inside a class")
            << QByteArray() << QByteArray("<Printer><!DOCTYPE r></Printer>") << false;
        QTest::newRow("two document types") << QByteArray("<!DOCTYPE r><!DOCTYPE r>") << QByteArray() << false;
        // Taken by both.
        QTest::newRow("no declaration") << QByteArray() << QByteArray() << true;
        // Encoding names are taken without regard to case; "UTF8" without a hyphen is accepted as
        // well.
        QTest::newRow("encoding name in lower case") << "<?xml " + v + " encoding=\"utf-8\"?>" << QByteArray() << true;
        QTest::newRow("encoding name without hyphen") << "<?xml " + v + " encoding='UTF8'?>" << QByteArray() << true;
        // Every kind of blank, in every place where a blank is allowed.
        QTest::newRow("blanks of every kind")
            << QByteArray("<?xml\tversion \r\n= '1.0'\nencoding\t=\"UTF-8\"\r standalone = 'no' \n?>") << QByteArray()
            << true;
        QTest::newRow("standalone yes") << "<?xml " + v + " standalone=\"yes\"?>" << QByteArray() << true;
        QTest::newRow("byte order mark") << "\xef\xbb\xbf<?xml " + v + "?>" << QByteArray() << true;
        QTest::newRow("document type before the root") << QByteArray("<!DOCTYPE r>") << QByteArray() << true;
        // The target only starts with "xml", so this is an ordinary processing instruction and not
        // a second declaration.
        QTest::newRow("processing instruction in the root")
            << QByteArray() << QByteArray("<?xml-stylesheet href='a'?>") << true;
    }

    // For each row, the store's parser decides first, then the document reader, the byte parser
    // and the file reader must all agree.
    void refusesWhatTheStoreRefuses()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, inRoot);
        QFETCH(bool, readable);
        // For example, the "no declaration" row gives "\n<r lastupdate=\"t\"><OS>...</OS></r>\n",
        // a file with a class and a time stamp.
        const QByteArray xml
            = head + "\n<r lastupdate=\"t\">" + inRoot + "<OS><content digest=\"d\">Name=d\n</content></OS></r>\n";
        QDomDocument doc;
        // Checking the row's flag against CXmlFile first means a wrongly labelled row fails here,
        // not in the digest comparisons below.
        QCOMPARE(CXmlFile::parse(xml, doc) == CXmlFile::Parsed, readable);
        QVERIFY(CStoreTestRun::write(kUuid + ".xml", xml));
        const QMap<QString, QString> expected = byDocument();
        // One content element with digest "d" gives the OS entry "d\n". A refused file leaves it
        // empty, so a refusal cannot look like agreement on an empty map.
        QCOMPARE(expected.value("OS"), readable ? QString("d\n") : QString());
        QCOMPARE(CDigestReader::parse(xml), expected);
        QCOMPARE(CDigestReader::read(kUuid), expected);
    }

    // The store is empty after init. read creates the file with no bytes in it and answers with
    // only a null time stamp.
    void missingFileIsCreatedEmpty()
    {
        const QMap<QString, QString> m = CDigestReader::read(kUuid);
        QCOMPARE(m, (QMap<QString, QString> {{"lastupdate", QString()}}));
        QVERIFY(QFile::exists(CStoreTestRun::path(kUuid + ".xml")));
        QCOMPARE(CStoreTestRun::read(kUuid + ".xml"), QByteArray());
    }

    // A name that leads out of the store gets the same answer as an empty file, and the file is
    // not created one level up.
    void unsafeUuidTouchesNothing()
    {
        QCOMPARE(CDigestReader::read("../list"), (QMap<QString, QString> {{"lastupdate", QString()}}));
        QVERIFY(!QFile::exists(CStoreTestRun::path("../list.xml")));
    }

    // File names have eight hex digits, so i = 10 gives "{0000000a}". readAll must return the maps
    // in the order of the list, so the i-th map's time stamp is i.
    void readAllKeepsOrder()
    {
        QStringList uuids;
        for (int i = 0; i < 50; ++i) {
            const QString uuid = QStringLiteral("{%1}").arg(i, 8, 16, QLatin1Char('0'));
            uuids << uuid;
            QVERIFY(CStoreTestRun::write(uuid + ".xml", QStringLiteral("<r lastupdate=\"%1\"/>").arg(i).toUtf8()));
        }
        const QList<QMap<QString, QString>> all = CDigestReader::readAll(uuids);
        QCOMPARE(all.size(), 50);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(all.at(i).value("lastupdate"), QString::number(i));
    }

    // Every file is read when threads cannot be made, all of them or some: a reader waiting for a
    // thread the system never started would hold the report window for ever.
    void readAllWhenThreadsFail_data()
    {
        // Holds a CTestThreadRefusal mode as an int; the test casts it back.
        QTest::addColumn<int>("refusal");
        QTest::newRow("no thread") << int(CTestThreadRefusal::All);
        QTest::newRow("every other thread") << int(CTestThreadRefusal::EveryOther);
    }
    void readAllWhenThreadsFail()
    {
        QFETCH(int, refusal);
        QStringList uuids;
        for (int i = 0; i < 50; ++i) {
            const QString uuid = QStringLiteral("{%1}").arg(i, 8, 16, QLatin1Char('0'));
            uuids << uuid;
            QVERIFY(CStoreTestRun::write(uuid + ".xml", QStringLiteral("<r lastupdate=\"%1\"/>").arg(i).toUtf8()));
        }
        // Clears the counts, so refused() below counts only the refusals made during this run.
        CTestThreadRefusal::resetCounts();
        // The reader runs beside a watcher, so that one that hangs fails the test instead of holding
        // it. It shares what it uses: a reader that never returns is left behind, and the test goes on.
        struct Run
        {
            // Written by the reader thread before it sets done; read here only after join.
            QList<QMap<QString, QString>> all;
            std::atomic<bool> done {false};
        };
        // The thread holds a shared pointer, so a detached reader that returns after this function
        // has ended still writes into live memory.
        const auto run = std::make_shared<Run>();
        // uuids and refusal are captured by value, so a detached reader never refers to this
        // function's stack.
        std::thread reader([run, uuids, refusal] {
            CTestThreadRefusal::set(CTestThreadRefusal::Mode(refusal));
            run->all = CDigestReader::readAll(uuids);
            CTestThreadRefusal::set(CTestThreadRefusal::None);
            run->done = true;
        });
        // qWaitFor keeps processing events while it polls, for up to 30000 ms.
        if (!QTest::qWaitFor([&] { return run->done.load(); }, 30000)) {
            // A std::thread that is still joinable when destroyed calls std::terminate. Joining a
            // hung reader would block for ever, so it is detached instead.
            reader.detach();
            // Refusal is switched off here too, so a reader left behind does not make the
            // following tests fail.
            CTestThreadRefusal::set(CTestThreadRefusal::None);
            QFAIL("the reader did not return within 30 s");
        }
        reader.join();
        // The check that some thread was refused is made only when idealThreadCount is above one.
        if (QThread::idealThreadCount() > 1)
            QVERIFY(CTestThreadRefusal::refused() > 0);
        // All 50 files must be read despite the refusals, and in list order.
        QCOMPARE(run->all.size(), 50);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(run->all.at(i).value("lastupdate"), QString::number(i));
    }

    void cacheSeesEveryNewVersion()
    {
        CDigestCache cache(0); // keeps even the versions just written
        const QString path = CStoreTestRun::path(kUuid + ".xml");
        QVERIFY(CStoreTestRun::write(kUuid + ".xml", "<r lastupdate=\"one\"/>"));
        QCOMPARE(CDigestReader::read(kUuid, &cache).value("lastupdate"), QString("one"));
        // The first read stored one entry, and the second read must give the same answer.
        QCOMPARE(cache.size(), 1);
        QCOMPARE(CDigestReader::read(kUuid, &cache).value("lastupdate"), QString("one"));

        // Changed in place to the same size and given back its old modification time: the status
        // change time still tells the versions apart.
        struct stat before;
        QVERIFY(::stat(QFile::encodeName(path).constData(), &before) == 0);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Offset 15 is the first letter of "one" in <r lastupdate="one"/>. Writing "two" there
            // keeps the size, and the file is closed at the end of the block, before utime runs.
            f.seek(15);
            f.write("two");
        }
        // Restores the old access and modification times. utime cannot set the status change time,
        // and the call itself moves it forward.
        struct utimbuf t
        {
            before.st_atime, before.st_mtime
        };
        QVERIFY(::utime(QFile::encodeName(path).constData(), &t) == 0);
        QCOMPARE(CDigestReader::read(kUuid, &cache).value("lastupdate"), QString("two"));

        // Replaced by rename, as the store saves: a new inode.
        QVERIFY(CStoreTestRun::write("new.tmp", "<r lastupdate=\"three\"/>"));
        // rename puts a different file at the path, so the cache has to see the new identity and
        // read it.
        QVERIFY(
            ::rename(QFile::encodeName(CStoreTestRun::path("new.tmp")).constData(), QFile::encodeName(path).constData())
            == 0);
        QCOMPARE(CDigestReader::read(kUuid, &cache).value("lastupdate"), QString("three"));
    }

    // A version is kept only when it was older than one time-stamp tick before its status was
    // taken: a same-size rewrite in place within that tick has the same identity, so a version read
    // slowly must not pass for old by the time the read ends.
    void cacheAgeIsTakenBeforeStatus_data()
    {
        // One second in nanoseconds, the same figure the cache below is built with.
        const qint64 tick = 1000000000LL;
        QTest::addColumn<qint64>("atStatus"); // the clock, from the file's newest time stamp
        // The clock at insert, also measured from the file's newest time stamp.
        QTest::addColumn<qint64>("atInsert");
        QTest::addColumn<bool>("kept");
        QTest::newRow("old before its status") << 5 * tick << 5 * tick << true;
        // Exactly one tick old at its status is still kept, so the limit includes its end.
        QTest::newRow("one tick old") << tick << tick << true;
        // Only the age at keyOf counts: half a tick there means not kept, even though the clock
        // reads five ticks at insert.
        QTest::newRow("fresh at its status, old after a slow read") << tick / 2 << 5 * tick << false;
        QTest::newRow("fresh throughout") << tick / 2 << tick / 2 << false;
        // A clock that reads earlier than the file's own time stamp never lets a version be kept.
        QTest::newRow("clock behind the file") << -tick << 5 * tick << false;
    }

    void cacheAgeIsTakenBeforeStatus()
    {
        QFETCH(qint64, atStatus);
        QFETCH(qint64, atInsert);
        QFETCH(bool, kept);
        QVERIFY(CStoreTestRun::write(kUuid + ".xml", "<r lastupdate=\"t\"/>"));
        QFile f(CStoreTestRun::path(kUuid + ".xml"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        struct stat st;
        QVERIFY(::fstat(f.handle(), &st) == 0);
        // Newest of the modification and status change times, in nanoseconds, taken from the open
        // file.
        const qint64 newest = std::max(qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
            qint64(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec);
        // The clock lambda captures now by reference, so changing now between keyOf and insert
        // stands for a read that takes time.
        qint64 now = newest + atStatus;
        CDigestCache cache(1000000000LL, [&] { return now; });
        CDigestCache::Key key;
        // The key is taken from the open descriptor, at the moment the status is read.
        QVERIFY(cache.keyOf(f.handle(), key));
        now = newest + atInsert;
        const QMap<QString, QString> digests {{"lastupdate", "t"}};
        cache.insert(f.fileName(), key, digests);
        QCOMPARE(cache.size(), kept ? 1 : 0);
        QMap<QString, QString> found;
        // A version that was not kept cannot be found either.
        QCOMPARE(cache.find(f.fileName(), key, found), kept);
    }

    // The cache holds only the clients of the last list read: a client deleted from the list leaves
    // nothing behind.
    void cacheBoundedByList_data()
    {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        const QStringList six {"{1}", "{2}", "{3}", "{4}", "{5}", "{6}"};
        QTest::newRow("clients deleted") << six << QStringList {"{2}", "{5}"};
        QTest::newRow("list emptied") << six << QStringList();
        QTest::newRow("other clients") << QStringList {"{1}", "{2}", "{3}"} << QStringList {"{4}", "{5}"};
        QTest::newRow("same list") << six << six;
        QTest::newRow("client added") << QStringList {"{1}"} << QStringList {"{1}", "{2}"};
    }

    void cacheBoundedByList()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        // Files for both lists are written up front, so the second read finds every client it asks
        // for.
        for (const QString &uuid : first + second)
            QVERIFY(CStoreTestRun::write(uuid + ".xml", ("<r lastupdate=\"" + uuid + "\"/>").toUtf8()));
        // A clock well ahead of the files' time stamps: every version read is kept.
        CDigestCache cache(1000000000LL, [] { return std::numeric_limits<qint64>::max() / 2; });
        // The first list fills the cache with one entry per client.
        CDigestReader::readAll(first, &cache);
        QCOMPARE(cache.size(), first.size());
        const QList<QMap<QString, QString>> all = CDigestReader::readAll(second, &cache);
        // After the second read only its clients remain: "list emptied" drops to 0, while "client
        // added" grows from 1 to 2.
        QCOMPARE(cache.size(), second.size());
        for (int i = 0; i < second.size(); ++i)
            QCOMPARE(all.at(i).value("lastupdate"), second.at(i));
    }

    void cacheKeepsNoRecentVersion()
    {
        // Built with its default arguments, so the clock is the real one.
        CDigestCache cache;
        QVERIFY(CStoreTestRun::write(kUuid + ".xml", "<r lastupdate=\"fresh\"/>"));
        // The answer is still right; only the caching is held back.
        QCOMPARE(CDigestReader::read(kUuid, &cache).value("lastupdate"), QString("fresh"));
        // Written within the time stamps' granularity: a change in the same tick could not be seen.
        QCOMPARE(cache.size(), 0);
    }
};

BRAMIX_STORE_TEST_MAIN(TestDigestReader)
#include "tst_digestreader.moc"
