// A tiny program on the application shell: it notes its launch and every batch of files it is asked to open (one
// line each) in the file named by TW_PROBE_OUT, and quits when asked to open a file named "quit.txt".
#include "Application.h"

#include <QFile>
#include <QFileInfo>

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
    void applicationDidFinishLaunching() override { note(QStringLiteral("launched")); }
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
