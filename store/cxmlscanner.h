#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QVarLengthArray>

// A scanner of the well-formed UTF-8 documents the store writes, under the lexical rules the store's
// tree shares (CXmlSyntax), for the readers that must not build a document of a whole client file
// (the report search's digests, the change-log view, a client's details). It answers only when it is
// sure: anything it does not fully check (a document type declaration, another encoding, namespaces,
// names beyond ASCII, an entity other than the five predefined ones, any error) makes scan() give
// false, and the reader then hands the document to the store's document reader, which decides. So a
// reader gives the same result on both roads for every document.
class CXmlScanner
{
public:
    // What a reader takes from the document. The views it is given are valid only during the call.
    class Handler
    {
    public:
        virtual ~Handler() = default;
        // A start tag at depth (0 the root): true to get the values of its attributes.
        virtual bool wantsAttributes(int depth, QByteArrayView name) = 0;
        // One attribute of a start tag whose values were wanted: its value in UTF-8, references
        // replaced and blanks normalised as the XML rules say.
        virtual void attribute(QByteArrayView name, QByteArrayView value) = 0;
        // After the start tag's attributes; an empty element is ended at once. false stops the scan
        // and leaves the document to the document reader.
        virtual bool startElement(int depth, QByteArrayView name) = 0;
        virtual bool endElement(int depth) = 0;
        // Character data of the element at depth, only while wantText is set: one run between two
        // pieces of markup (references replaced, line ends normalised) or one CDATA section.
        virtual bool text(int depth, QByteArrayView value, bool cdata)
        {
            Q_UNUSED(depth);
            Q_UNUSED(value);
            Q_UNUSED(cdata);
            return true;
        }
        bool wantText = false;
    };

    // True when the scanner took the whole document; false when it leaves it to the document reader
    // (what the handler got is then to be dropped).
    static bool scan(const QByteArray &raw, Handler &handler);

    // The same over a document read in pieces, so that a large file is never held whole. What a call
    // took is left in state; the next call gets the bytes from *used on, with more after them. A start
    // tag cut by the end of a piece is met again whole by the next call: wantsAttributes and attribute
    // may come twice for it, startElement once.
    struct Piecewise
    {
        bool started = false;
        bool rootSeen = false;
        bool rootDone = false;
        QByteArray names; // the open elements' names, one after another
        QVarLengthArray<qsizetype, 16> stack; // where each starts in names
    };
    enum Result {
        Whole, // the whole document taken (only when atEnd)
        More, // all up to *used taken: call again with more after it (a piece cut by the end waits)
        Refused, // left to the document reader (or the handler stopped)
    };
    static Result scan(QByteArrayView data, bool atEnd, Piecewise &state, Handler &handler, qsizetype *used);
};
