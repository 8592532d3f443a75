// kellicot_harness: transfers folders as Kellicot would, without a window.
//
//   kellicot_harness -p <preference file> [-d <destination folder>]... [--folder] [--timeout <seconds>]
//                    [--dovrin <program>] [--lumtick <program>] <source folder>...
//
// The preference file is Kellicot's ("com.tarnwell.Kellicot.plist" form): it is read at start and what the
// transfers store (running numbers, failure counts, the last transfer date) is written back to it at the end.
// Each -d replaces the file's destination list with the given folders, all enabled. Sources are queued in the
// order given, as cards (their type recognised) or, with --folder, as imported folders. After each transfer the post
// actions run as the preference file says (--dovrin and --lumtick name the helper programs they run). Status changes
// are printed as "<name>: <status>", alerts and the request for attention on standard error; at the end one line
// per source: name, status, destinations (tab-separated).
// Exit status: 0 when every source is Done, 1 when one is not, 2 for a usage error.
#include "KellicotPreferences.h"
#include "KellicotVolumeChecker.h"
#include "PostActions.h"
#include "TWLog.h"
#include "TransferController.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

class PrintingInterface : public kellicot::TransferInterface
{
public:
    explicit PrintingInterface(kellicot::TransferController **controller)
        : m_controller(controller)
    {}

    void reloadVolumeTable() override
    {
        if (!*m_controller)
            return;
        for (const std::shared_ptr<TWVolume> &volume : (*m_controller)->dataArray()) {
            const QString status = volume->statusString();
            if (m_shown.value(volume.get()) == status)
                continue;
            m_shown.insert(volume.get(), status);
            std::printf("%s: %s\n", volume->name().toUtf8().constData(), status.toUtf8().constData());
            std::fflush(stdout);
        }
    }
    void showVerificationFailureForVolume(const std::shared_ptr<TWVolume> &volume) override
    {
        const QVariantList failures = volume->failedFiles();
        std::printf("%s: verification failed: %s\n",
                    volume->name().toUtf8().constData(),
                    failures.isEmpty()
                        ? ""
                        : failures.last().toMap().value(QStringLiteral("failedFile")).toString().toUtf8().constData());
        std::fflush(stdout);
    }
    void showAlert(const QString &messageText, const QString &informativeText) override
    {
        std::fprintf(stderr, "%s: %s\n", messageText.toUtf8().constData(), informativeText.toUtf8().constData());
    }
    void requestUserAttention() override { std::fprintf(stderr, "attention requested\n"); }

private:
    kellicot::TransferController **m_controller;
    QHash<const TWVolume *, QString> m_shown;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: kellicot_harness -p <preference file> [-d <destination>]... [--folder] "
                 "[--timeout <seconds>] [--dovrin <program>] [--lumtick <program>] <source>...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QString preferenceFile;
    QStringList destinations;
    QStringList sources;
    bool folders = false;
    int timeoutSeconds = -1;
    kellicot::PostActions::Programs programs;
    for (int index = 1; index < argc; ++index) {
        const QString argument = QString::fromLocal8Bit(argv[index]);
        if ((argument == QLatin1String("-p") || argument == QLatin1String("-d")
             || argument == QLatin1String("--timeout") || argument == QLatin1String("--dovrin")
             || argument == QLatin1String("--lumtick"))
            && index + 1 < argc) {
            const QString value = QString::fromLocal8Bit(argv[++index]);
            if (argument == QLatin1String("-p"))
                preferenceFile = QFileInfo(value).absoluteFilePath();
            else if (argument == QLatin1String("-d"))
                destinations << QFileInfo(value).absoluteFilePath();
            else if (argument == QLatin1String("--dovrin"))
                programs.dovrin = QFileInfo(value).absoluteFilePath();
            else if (argument == QLatin1String("--lumtick"))
                programs.lumtick = QFileInfo(value).absoluteFilePath();
            else
                timeoutSeconds = value.toInt();
        } else if (argument == QLatin1String("--folder")) {
            folders = true;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            return usage();
        } else {
            sources << QFileInfo(argument).absoluteFilePath();
        }
    }
    if (preferenceFile.isEmpty() || sources.isEmpty())
        return usage();

    // The engine reads and writes Kellicot's domain in a private preferences folder holding the given file.
    QTemporaryDir configuration;
    if (!configuration.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configuration.path()));
    QCoreApplication application(argc, argv);
    const QString domainFile
        = platform::UserDefaults::pathForDomain(QString::fromLatin1(kellicot::KellicotPreferences::kDomain));
    QDir().mkpath(QFileInfo(domainFile).path());
    if (QFileInfo::exists(preferenceFile) && !QFile::copy(preferenceFile, domainFile)) {
        std::fprintf(stderr, "cannot read %s\n", QFile::encodeName(preferenceFile).constData());
        return 2;
    }

    kellicot::KellicotPreferences &preferences = kellicot::KellicotPreferences::shared();
    preferences.registerDefaults();
    if (!destinations.isEmpty())
        preferences.setDestinationList(kellicot::KellicotPreferences::destinationRecords(destinations));

    kellicot::TransferController *controllerPointer = nullptr;
    PrintingInterface interface(&controllerPointer);
    int result = 0;
    {
        kellicot::TransferController controller(&interface, preferences);
        controllerPointer = &controller;
        // Declared after the controller, so it unhooks itself before the controller goes.
        kellicot::PostActions postActions(controller, programs);
        QList<std::shared_ptr<TWVolume>> volumes;
        for (const QString &source : sources) {
            const std::int64_t type = KellicotVolumeChecker::verifyVolumeType(source);
            auto volume = TWVolume::volumeWithName(QFileInfo(source).fileName(), source, type, preferences);
            volume->setIsFolder(folders);
            if (folders)
                volume->setStatus(TWVolume::kStatusWaiting);
            controller.addVolume(volume);
            volumes << volume;
        }
        for (const std::shared_ptr<TWVolume> &volume : volumes)
            controller.addVolumeToQueue(volume);
        const bool idle = controller.waitForIdle(timeoutSeconds < 0 ? -1 : timeoutSeconds * 1000);
        if (!idle) {
            std::fprintf(stderr, "timed out\n");
            for (const std::shared_ptr<TWVolume> &volume : volumes)
                controller.cancelVolume(volume);
            controller.waitForIdle();
        }
        interface.reloadVolumeTable();
        for (const std::shared_ptr<TWVolume> &volume : volumes) {
            std::printf("%s\t%s\t%s\n",
                        volume->name().toUtf8().constData(),
                        volume->statusString().toUtf8().constData(),
                        volume->destinations().join(QLatin1Char(';')).toUtf8().constData());
            if (volume->status() != TWVolume::kStatusDone)
                result = 1;
        }
        controllerPointer = nullptr;
    }
    TWLog::finishWriting();
    QFile::remove(preferenceFile);
    if (!QFile::copy(domainFile, preferenceFile)) {
        std::fprintf(stderr, "cannot write %s\n", QFile::encodeName(preferenceFile).constData());
        return 2;
    }
    return result;
}
