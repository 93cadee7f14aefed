#pragma once

#include <QDomDocument>
#include <QFile>
#include <QFont>
#include <QMap>
#include <QString>

// The report window's page set-up in setting.xml in the current working directory: margins, paper
// size, orientation and font as the children of its "pageset" element.
//
// Built on the stack for one task: init, then one getPageSet or one setPageSet, then destroyed.
// A save is a locked re-read, change and atomic replace; a file that is not empty and does not
// parse, or that is write-protected, is never written.
class CSetting
{
public:
    CSetting();
    ~CSetting();

    CSetting(const CSetting &) = delete;
    CSetting &operator=(const CSetting &) = delete;

    // 1 when the file was opened (read-write, or read-only when it is write-protected) and parsed;
    // else 0. A missing file is created empty.
    int init();
    // Every child element of "pageset" as tag -> text; a later element of the same tag wins.
    int getPageSet(QMap<QString, QString> &settings);
    // Replaces (or appends) one element per key at the end of "pageset" and rewrites the file, each
    // value without the characters XML cannot hold:
    // 0, or -1 when the file was left as it was (no root, did not parse, write-protected, lock or
    // write failed).
    int setPageSet(const QMap<QString, QString> &settings);

    // The path the store reads: "<current directory>/setting.xml".
    static QString path();

    // Numeric values: a base-10 integer, blanks and line breaks around it ignored ("01", " 1 "); anything
    // else (empty, "12px", "10.5", beyond the integer range) reads 0. ok tells a number from the rest.
    static int number(const QString &value, bool *ok = nullptr);

    // The page set-up as every reader takes it: the preview, the printer and the page set-up dialog.
    struct PageSet
    {
        int left = 0;
        int right = 0;
        int top = 0;
        int bottom = 0;
        int paper = 0; // the paper numbers of the file: 0 A4, 1 B5, 2 Letter, 3 Legal, 4 Executive, 8 A3
        bool landscape = false; // orientation 1; any other value is portrait
        QString font; // the "font" value as stored
    };
    static PageSet pageSet(const QMap<QString, QString> &settings);
    // Reads setting.xml now.
    static PageSet readPageSet();
    // The "font" value "<family>,<point size>,...": the family with that size and default weight,
    // no italics. A size written with a fraction ("10.5", as newer toolkits write it) is rounded.
    // A missing value, one without ",", an empty family or a size that is no positive number gives
    // current unchanged.
    static QFont font(const QString &value, const QFont &current);

private:
    QDomDocument m_document;
    QFile m_file;
};
