// A tiny program on the application shell: it notes its launch and every batch of files it is asked to open (one
// line each) in the file named by TW_PROBE_OUT, and quits when asked to open a file named "quit.txt". With
// TW_PROBE_QUIT_IN_QUESTION set it asks to quit at once from inside a nested event loop of its launch, as a quit
// request does that arrives while a start-up question is up.
#include "Application.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace {

void note(const QString &line)
{
    QFile out(qEnvironmentVariable("TW_PROBE_OUT"));
    if (out.open(QIODevice::Append | QIODevice::Text))
        out.write((line + QLatin1Char('\n')).toUtf8());
}

class ProbeDelegate : public platform::ApplicationDelegate
{
public:
    void applicationDidFinishLaunching() override
    {
        note(QStringLiteral("launched"));
        if (qEnvironmentVariableIsSet("TW_PROBE_QUIT_IN_QUESTION")) {
            QEventLoop question;
            QTimer::singleShot(0, [] { platform::Application::sharedApplication()->terminate(); });
            question.exec();
        }
    }
    void openFiles(const QStringList &paths) override
    {
        note(QStringLiteral("open ") + paths.join(QStringLiteral(" | ")));
        for (const QString &path : paths) {
            if (QFileInfo(path).fileName() == QLatin1String("quit.txt"))
                platform::Application::sharedApplication()->terminate();
        }
    }
    void applicationWillTerminate() override { note(QStringLiteral("terminating")); }
};

} // namespace

int main(int argc, char **argv)
{
    return platform::Application::main(argc, argv, [] { return std::make_unique<ProbeDelegate>(); });
}
