// A tiny program on the application shell: it notes its launch and every file it is asked to open in the file
// named by TW_PROBE_OUT, and quits when asked to open a file named "quit.txt".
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
    bool openFile(const QString &path) override
    {
        note(QStringLiteral("open ") + path);
        if (QFileInfo(path).fileName() == QLatin1String("quit.txt"))
            platform::Application::sharedApplication()->terminate();
        return true;
    }
    void applicationWillTerminate() override { note(QStringLiteral("terminating")); }
};

} // namespace

int main(int argc, char **argv)
{
    return platform::Application::main(argc, argv, [] { return std::make_unique<ProbeDelegate>(); });
}
