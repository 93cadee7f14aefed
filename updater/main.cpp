/*
 * Passes the first argument as para and every argument as an update file to MyApp, starts its tick
 * timer and runs the event loop.
 */
#include "myapp.h"

#include <QFile>
#include <QStringList>

int main(int argc, char **argv)
{
    MyApp app(argc, argv);
    QString para;
    if (argc > 1)
        para = QFile::decodeName(argv[1]);
    app.setArguments(argc, para);
    QStringList files;
    for (int i = 1; i < argc; ++i)
        files.append(QFile::decodeName(argv[i]));
    app.setUpdateFiles(files);
    app.startTimer(MyApp::tickInterval());
    return app.exec();
}
