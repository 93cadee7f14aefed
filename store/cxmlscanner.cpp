#include "cxmlscanner.h"

#include "cxmlsyntax.h"

#include <QVarLengthArray>

#include <cstring>

namespace {

inline bool isSpace(uchar c)
{
    return CXmlSyntax::isBlank(c);
}
inline bool isNameStart(uchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
inline bool isNameChar(uchar c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// One UTF-8 sequence at p (a byte >= 0x80) that is a character XML allows; advances p past it.
inline bool utf8Char(const uchar *&p, const uchar *e)
{
    const int n = CXmlSyntax::charLength(p, e);
    p += n;
    return n > 0;
}

// A reference at p ('&'); advances p past the ';'. out (if given) receives the character's UTF-8.
bool reference(const uchar *&p, const uchar *e, QByteArray *out)
{
    uint u = 0;
    const int n = CXmlSyntax::reference(reinterpret_cast<const char *>(p), reinterpret_cast<const char *>(e), &u);
    if (n == 0)
        return false;
    if (out) {
        if (u < 0x80) {
            out->append(char(u));
        } else if (u < 0x800) {
            out->append(char(0xC0 | (u >> 6)));
            out->append(char(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
            out->append(char(0xE0 | (u >> 12)));
            out->append(char(0x80 | ((u >> 6) & 0x3F)));
            out->append(char(0x80 | (u & 0x3F)));
        } else {
            out->append(char(0xF0 | (u >> 18)));
            out->append(char(0x80 | ((u >> 12) & 0x3F)));
            out->append(char(0x80 | ((u >> 6) & 0x3F)));
            out->append(char(0x80 | (u & 0x3F)));
        }
    }
    p += n;
    return true;
}

// Eight bytes that need no look of their own: ASCII from the blank on, and (in character data) no
// '&' or ']'. Long runs of row text are checked a word at a time.
inline bool plainWord(const uchar *p, bool markup)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    quint64 v;
    std::memcpy(&v, p, 8);
    const auto hasZero = [](quint64 x) { return ((x - ones) & ~x & highs) != 0; };
    if ((v & highs) || ((v - 0x20 * ones) & ~v & highs))
        return false;
    return !markup || (!hasZero(v ^ (ones * '&')) && !hasZero(v ^ (ones * ']')));
}

// The bytes of character data that need no look of their own (line ends included: rows are lines).
struct CPlainBytes
{
    bool text[256] = {};
    bool chars[256] = {};
    constexpr CPlainBytes()
    {
        for (int c = 0x20; c < 0x80; ++c) {
            text[c] = c != '&' && c != ']' && c != '<';
            chars[c] = true;
        }
        for (const int c : {'\t', '\n', '\r'})
            text[c] = chars[c] = true;
    }
};
constexpr CPlainBytes kPlain;

// Character data from p up to e: allowed characters, references, no "]]>".
bool validText(const uchar *p, const uchar *e)
{
    while (p < e) {
        while (e - p >= 8 && plainWord(p, true))
            p += 8;
        while (p < e && kPlain.text[*p])
            ++p;
        if (p >= e)
            break;
        const uchar c = *p;
        if (c >= 0x80) {
            if (!utf8Char(p, e))
                return false;
            continue;
        }
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
        if (c == '&') {
            if (!reference(p, e, nullptr))
                return false;
            continue;
        }
        if (c == ']' && e - p >= 3 && p[1] == ']' && p[2] == '>')
            return false;
        ++p;
    }
    return true;
}

// Plain characters only (comments, processing instructions, CDATA sections).
bool validChars(const uchar *p, const uchar *e)
{
    while (p < e) {
        while (e - p >= 8 && plainWord(p, false))
            p += 8;
        while (p < e && kPlain.chars[*p])
            ++p;
        if (p >= e)
            break;
        const uchar c = *p;
        if (c >= 0x80) {
            if (!utf8Char(p, e))
                return false;
            continue;
        }
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
        ++p;
    }
    return true;
}

// An attribute value between its quotes, checked and normalised as the XML rules say (references
// replaced, each tab, line feed, carriage return or CR LF pair read as one blank). out (if given)
// receives the value in UTF-8: a view of the document itself when nothing needed replacing, else of buf.
bool attributeValue(const uchar *p, const uchar *e, QByteArrayView *out, QByteArray &buf)
{
    bool plain = true;
    const uchar *start = p;
    while (p < e) {
        const uchar c = *p;
        if (c >= 0x80) {
            const uchar *from = p;
            if (!utf8Char(p, e))
                return false;
            if (!plain && out)
                buf.append(reinterpret_cast<const char *>(from), p - from);
            continue;
        }
        if (c == '<' || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
            return false;
        if (c == '&' || c == '\t' || c == '\n' || c == '\r') {
            if (plain) {
                buf.truncate(0); // keeps its room for the next value
                if (out)
                    buf.append(reinterpret_cast<const char *>(start), p - start);
                plain = false;
            }
            if (c == '&') {
                if (!reference(p, e, out ? &buf : nullptr))
                    return false;
                continue;
            }
            if (c == '\r' && p + 1 < e && p[1] == '\n')
                ++p;
            if (out)
                buf.append(' ');
            ++p;
            continue;
        }
        if (!plain && out)
            buf.append(char(c));
        ++p;
    }
    if (out)
        *out = plain ? QByteArrayView(start, e - start) : QByteArrayView(buf);
    return true;
}

// Character data (already checked) as the document reader reads it: references replaced, each CR LF
// pair or lone CR read as a line feed (in a CDATA section only the line ends). A view of the document itself when
// nothing needed replacing.
QByteArrayView textValue(const uchar *p, const uchar *e, QByteArray &buf, bool cdata = false)
{
    const uchar *q = p;
    while (q < e && (*q != '&' || cdata) && *q != '\r')
        ++q;
    if (q == e)
        return QByteArrayView(p, e - p);
    buf.truncate(0); // keeps its room for the next value
    buf.append(reinterpret_cast<const char *>(p), q - p);
    while (q < e) {
        if (*q == '&' && !cdata) {
            reference(q, e, &buf);
            continue;
        }
        if (*q == '\r') {
            buf.append('\n');
            q += (q + 1 < e && q[1] == '\n') ? 2 : 1;
            continue;
        }
        buf.append(char(*q++));
    }
    return QByteArrayView(buf);
}

const uchar *find(const uchar *p, const uchar *e, const char *what)
{
    const size_t n = std::strlen(what);
    while (p < e) {
        const uchar *hit = static_cast<const uchar *>(std::memchr(p, uchar(what[0]), size_t(e - p)));
        if (!hit || size_t(e - hit) < n)
            return nullptr;
        if (std::memcmp(hit, what, n) == 0)
            return hit;
        p = hit + 1;
    }
    return nullptr;
}

struct Name
{
    const uchar *p;
    qptrdiff n;
};

} // namespace

bool CXmlScanner::scan(const QByteArray &raw, Handler &handler)
{
    if (raw.isEmpty())
        return false;
    Piecewise state;
    qsizetype used = 0;
    return scan(raw, true, state, handler, &used) == Whole;
}

CXmlScanner::Result CXmlScanner::scan(
    QByteArrayView data, bool atEnd, Piecewise &state, Handler &handler, qsizetype *used)
{
    const uchar *const begin = reinterpret_cast<const uchar *>(data.data());
    const uchar *p = begin;
    const uchar *const e = p + data.size();
    // Up to here the bytes were taken; a piece of markup or text cut by the end of what came is
    // left for the next call, when more has come.
    const uchar *taken = p;
    const auto stopHere = [&] {
        *used = taken - begin;
        return atEnd ? Refused : More;
    };
    if (!state.started) {
        // The byte order mark and the declaration come whole before they are looked at.
        if (!atEnd && (data.size() < 8 || (data.size() < 4096 && !data.contains("?>"))))
            return *used = 0, More;
        state.started = true;
        if (e - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
            p += 3;
        CXmlSyntax::Declaration decl;
        switch (CXmlSyntax::declaration(reinterpret_cast<const char *>(p), reinterpret_cast<const char *>(e), &decl)) {
        case CXmlSyntax::LeftToDom:
            return *used = 0, Refused;
        case CXmlSyntax::Taken:
            p = reinterpret_cast<const uchar *>(decl.end);
            break;
        case CXmlSyntax::NoDeclaration:
            break;
        }
        taken = p;
    }
    const auto refuse = [&] {
        *used = taken - begin;
        return Refused;
    };
    QVarLengthArray<qsizetype, 16> &stack = state.stack;
    QVarLengthArray<Name, 8> attrs;
    QByteArray buf;
    while (p < e) {
        taken = p;
        const uchar *lt = static_cast<const uchar *>(std::memchr(p, '<', size_t(e - p)));
        if (!lt && !atEnd)
            return stopHere();
        const uchar *textEnd = lt ? lt : e;
        if (stack.isEmpty()) {
            for (const uchar *q = p; q < textEnd; ++q) {
                if (!isSpace(*q))
                    return stopHere();
            }
        } else if (!validText(p, textEnd)) {
            return stopHere();
        } else if (handler.wantText && p < textEnd
            && !handler.text(int(stack.size()) - 1, textValue(p, textEnd, buf), false)) {
            return refuse();
        }
        if (!lt)
            break;
        taken = lt;
        p = lt + 1;
        if (p >= e)
            return stopHere();
        if (*p == '?') {
            const uchar *close = find(p, e, "?>");
            if (!close)
                return stopHere();
            // A processing instruction; a declaration anywhere but at the start is refused.
            const uchar *q = p + 1;
            if (q >= close || !isNameStart(*q))
                return stopHere();
            while (q < close && isNameChar(*q))
                ++q;
            if (q - (p + 1) == 3
                && QByteArrayView(reinterpret_cast<const char *>(p + 1), 3).compare("xml", Qt::CaseInsensitive) == 0)
                return stopHere();
            if (q < close && !isSpace(*q))
                return stopHere();
            if (!validChars(q, close))
                return stopHere();
            p = close + 2;
            continue;
        }
        if (*p == '!') {
            if (e - p >= 3 && p[1] == '-' && p[2] == '-') {
                const uchar *body = p + 3;
                const uchar *dashes = find(body, e, "--");
                if (!dashes || dashes + 2 >= e || dashes[2] != '>')
                    return stopHere();
                if (!validChars(body, dashes))
                    return stopHere();
                p = dashes + 3;
                continue;
            }
            if (!stack.isEmpty() && e - p >= 8 && std::memcmp(p, "![CDATA[", 8) == 0) {
                const uchar *close = find(p + 8, e, "]]>");
                if (!close || !validChars(p + 8, close))
                    return stopHere();
                if (handler.wantText && !handler.text(int(stack.size()) - 1, textValue(p + 8, close, buf, true), true))
                    return refuse();
                p = close + 3;
                continue;
            }
            return stopHere(); // a document type declaration or something else: the toolkit decides
        }
        if (*p == '/') {
            const uchar *q = ++p;
            while (q < e && isNameChar(*q))
                ++q;
            if (stack.isEmpty() || q - p != state.names.size() - stack.last()
                || std::memcmp(p, state.names.constData() + stack.last(), size_t(q - p)) != 0)
                return stopHere();
            while (q < e && isSpace(*q))
                ++q;
            if (q >= e || *q != '>')
                return stopHere();
            state.names.truncate(stack.last());
            stack.removeLast();
            if (!handler.endElement(int(stack.size())))
                return refuse();
            if (stack.isEmpty())
                state.rootDone = true;
            p = q + 1;
            continue;
        }
        // A start tag.
        if (!isNameStart(*p) || state.rootDone)
            return stopHere();
        const uchar *nameStart = p;
        while (p < e && isNameChar(*p))
            ++p;
        if (p >= e || (!isSpace(*p) && *p != '>' && *p != '/'))
            return stopHere(); // ':' (a namespace prefix) or a name beyond ASCII: the toolkit decides
        const Name name {nameStart, p - nameStart};
        const QByteArrayView nameView(name.p, name.n);
        const int depth = int(stack.size());
        if (depth == 0) {
            if (state.rootSeen)
                return stopHere();
            state.rootSeen = true;
        }
        const bool values = handler.wantsAttributes(depth, nameView);
        attrs.clear();
        for (;;) {
            const uchar *before = p;
            while (p < e && isSpace(*p))
                ++p;
            if (p >= e)
                return stopHere();
            if (*p == '>' || *p == '/')
                break;
            if (p == before || !isNameStart(*p))
                return stopHere();
            const uchar *an = p;
            while (p < e && isNameChar(*p))
                ++p;
            const Name attr {an, p - an};
            if (attr.n >= 5 && std::memcmp(an, "xmlns", 5) == 0)
                return stopHere();
            for (const Name &seen : attrs) {
                if (seen.n == attr.n && std::memcmp(seen.p, attr.p, size_t(attr.n)) == 0)
                    return stopHere();
            }
            attrs.append(attr);
            while (p < e && isSpace(*p))
                ++p;
            if (p >= e || *p != '=')
                return stopHere();
            ++p;
            while (p < e && isSpace(*p))
                ++p;
            if (p >= e || (*p != '"' && *p != '\''))
                return stopHere();
            const uchar quote = *p++;
            const uchar *valueEnd = static_cast<const uchar *>(std::memchr(p, quote, size_t(e - p)));
            if (!valueEnd)
                return stopHere();
            QByteArrayView value;
            if (!attributeValue(p, valueEnd, values ? &value : nullptr, buf))
                return stopHere();
            if (values)
                handler.attribute(QByteArrayView(an, attr.n), value);
            p = valueEnd + 1;
        }
        const bool empty = *p == '/';
        if (empty && (p + 1 >= e || p[1] != '>'))
            return stopHere();
        p += empty ? 2 : 1;
        if (!handler.startElement(depth, nameView))
            return refuse();
        if (empty) {
            if (!handler.endElement(depth))
                return refuse();
            if (depth == 0)
                state.rootDone = true;
        } else {
            stack.append(state.names.size());
            state.names.append(reinterpret_cast<const char *>(name.p), name.n);
        }
    }
    *used = e - begin;
    if (!atEnd)
        return More;
    return state.rootDone && stack.isEmpty() ? Whole : Refused;
}
