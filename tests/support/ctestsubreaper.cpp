/*
 * Keeps the test process a subreaper for the object's lifetime, so that detached descendants stay
 * below it where they can be found, and kills whatever still runs there when the object is
 * destroyed.
 */
#include "ctestsubreaper.h"

#include "ctestenvironment.h"
#include "ctestprocesstree.h"

#include <unistd.h>

namespace {

const int killMs = 10000;

QStringList describeAll(const std::vector<CTestProcessTree::Process> &processes)
{
    QStringList out;
    for (const CTestProcessTree::Process &p : processes)
        out << QString::fromLocal8Bit(CTestProcessTree::describe(p).c_str());
    return out;
}

} // namespace

CTestSubreaper::CTestSubreaper()
    : m_wasSubreaper(CTestProcessTree::isSubreaper())
{
    // A process that was already a subreaper counts as active, and in that case the destructor
    // leaves the setting alone.
    m_active = m_wasSubreaper || CTestProcessTree::setSubreaper(true);
}

CTestSubreaper::~CTestSubreaper()
{
    // Descendants are killed before the role is given up, while orphans still remain below this
    // process.
    CTestProcessTree::killAll(int(::getpid()), killMs);
    if (m_active && !m_wasSubreaper)
        CTestProcessTree::setSubreaper(false);
}

QStringList CTestSubreaper::running()
{
    return describeAll(CTestProcessTree::running(int(::getpid())));
}

QStringList CTestSubreaper::endAll(int timeoutMs)
{
    const int self = int(::getpid());
    // If everything ends in time the list is empty; otherwise the rest are killed and named.
    if (CTestEnvironment::waitFor([self] { return CTestProcessTree::running(self).empty(); }, timeoutMs))
        return QStringList();
    return describeAll(CTestProcessTree::killAll(self, killMs));
}
