// A stand-in client service for Swaplet's tests: as the service "Bramix Client Service" it records
// each start (the size of its own program file tells which version runs) beside its program, and
// started with "-s" it records the end of its request to start the service, with its exit code.
#include "qtservice.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstring>

namespace {

void record(const QString &program, const QByteArray &line)
{
    QFile runs(QFileInfo(program).absolutePath() + QStringLiteral("/client-runs.txt"));
    if (runs.open(QIODevice::WriteOnly | QIODevice::Append))
        runs.write(line + "\n");
}

} // namespace

class StubClientService : public QtService<QCoreApplication>
{
public:
    StubClientService(int argc, char **argv)
        : QtService<QCoreApplication>(argc, argv, QStringLiteral("Bramix Client Service"))
    { }

protected:
    void start() override
    {
        const QString program = QCoreApplication::applicationFilePath();
        record(program, "service|" + QByteArray::number(QFileInfo(program).size()));
    }
};

int main(int argc, char **argv)
{
    // Swaplet hands its own output channels on; the test has closed them by the time we write.
    ::signal(SIGPIPE, SIG_IGN);
    StubClientService service(argc, argv);
    service.setServiceDescription(QStringLiteral("Bramix Client Service"));
    const int code = service.exec();
    if (argc > 1 && std::strcmp(argv[1], "-s") == 0)
        record(QFile::decodeName(argv[0]), "-s|" + QByteArray::number(code));
    return code;
}
