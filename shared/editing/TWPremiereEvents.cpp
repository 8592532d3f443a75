/*
 * Drives Premiere Pro by writing a small script to disk and having the ExtendScript Toolkit run
 * it. The open and export operations each build one "app.method('path');" command; executeScript
 * then sees to the marker files and a running Premiere, wraps the command in a BridgeTalk message,
 * runs the script and deletes it. No outcome comes back to the caller: failures are logged, and
 * success shows only in its effect, such as an exported file. Running the task, pausing and
 * alerting go through one process-wide Environment that can be replaced.
 */
#include "TWPremiereEvents.h"

#include "AppleEventChannel.h"
#include "PropertyList.h"
#include "SystemLog.h"
#include "SystemTools.h"
#include "TWFileManager.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWPremiere.h"
#include "TWServiceHooks.h"
#include "TWTaskEx.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <thread>

#include <unistd.h>

namespace {

const QString kScriptName = QStringLiteral("TW_Script.jsx");
// Only the presence of this file is tested; it is created empty.
const QString kMarkerName = QStringLiteral("extendscriptprqe.txt");

TWPremiereEvents::Environment defaultEnvironment()
{
    TWPremiereEvents::Environment environment;
    environment.runTask = [](const QString &path, const QStringList &arguments, double timeoutSeconds) {
        // An empty program means the path cannot be run here. Returning normally after the log
        // entry lets executeScript go on and delete its script file.
        if (platform::SystemTools::resolve(path, arguments).program.isEmpty()) {
            TWLog::appendLog(QStringLiteral("The ExtendScript Toolkit cannot be run on this system; the script was "
                                            "not run."));
            return;
        }
        TWTaskEx::runTask(path, arguments, timeoutSeconds);
    };
    environment.pause = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    environment.alertSheet = [](const QString &message, const QString &informative) {
        // The hook is looked up at the time of the alert, so one installed after this environment
        // was built is still used; without a hook nothing is shown.
        if (const auto &alert = TWServiceHooks::shared().alertSheet)
            alert(message, informative);
    };
    return environment;
}

// A version with a final ".0" removed: "6.0" gives "6", "5.5" stays.
QString csNumber(const QString &version)
{
    return version.endsWith(QLatin1String(".0")) ? version.left(version.size() - 2) : version;
}

// Expects the shortened number from csNumber: version "6.0" arrives as "6" and gives "Adobe
// Premiere Pro CS6".
QString premiereFolder(const QString &cs)
{
    return TWLocalPaths::applicationDirectory(false) + QStringLiteral("/Adobe Premiere Pro CS") + cs;
}

bool isPremiereRunning()
{
    return platform::AppleEventChannel::current()->isRunning(TWPremiere::kBundleIdentifier);
}

// Creates the script file under the first free name; the path, or null (logged) when it cannot be written.
QString writeScript(const QString &folder, const QString &script)
{
    // Converted once up front, because the check after writing compares byte counts, not
    // characters.
    const QByteArray bytes = script.toUtf8();
    QString error;
    // The limit ends the loop if other runs keep taking the chosen names.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = TWFileManager::uniqueFilename(folder + QLatin1Char('/') + kScriptName);
        QFile file(path);
        // Never over another run's script: a name taken since it was chosen is chosen again.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            error = file.errorString();
            // If the file now exists, someone else took the name and another is tried. Any other
            // error, such as a missing folder, would recur under a new name, so the loop stops.
            if (QFileInfo::exists(path))
                continue;
            break;
        }
        // QFile buffers its output, so a full disk may show only at the flush. A partly written
        // script is removed so that it is never run.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            error = file.errorString();
            file.close();
            QFile::remove(path);
            break;
        }
        file.close();
        return path;
    }
    TWLog::appendLog(QStringLiteral("Unable to write script file to disk: %@"), error);
    return QString();
}

} // namespace

// Handed out by reference and without a lock, so it must not be replaced while another thread is
// running an event.
TWPremiereEvents::Environment &TWPremiereEvents::environment()
{
    static Environment environment = defaultEnvironment();
    return environment;
}

void TWPremiereEvents::resetEnvironment()
{
    environment() = defaultEnvironment();
}

void TWPremiereEvents::openFCPXML(const QString &path)
{
    openFCPXML(path, true);
}

void TWPremiereEvents::openFCPXML(const QString &path, bool shouldLaunch)
{
    executeScript(commandForMethod(QStringLiteral("openFCPXML"), path), shouldLaunch);
}

void TWPremiereEvents::exportFCPXML(const QString &path)
{
    exportFCPXML(path, true);
}

void TWPremiereEvents::exportFCPXML(const QString &path, bool shouldLaunch)
{
    executeScript(commandForMethod(QStringLiteral("project.exportFinalCutProXML"), path), shouldLaunch);
    // Gives Premiere time to write the export. executeScript returns no result, so the five
    // seconds also pass after a run that failed.
    environment().pause(5);
}

void TWPremiereEvents::openProject(const QString &path)
{
    openProject(path, true);
}

void TWPremiereEvents::openProject(const QString &path, bool shouldLaunch)
{
    executeScript(commandForMethod(QStringLiteral("openDocument"), path), shouldLaunch);
}

// Puts an empty marker file into the folder of each installed version that has none. executeScript
// calls this before every script, so it must be cheap and silent once the markers exist.
void TWPremiereEvents::createQeObject()
{
    try {
        const QStringList versions = TWPremiere::premiereVersions();
        if (versions.isEmpty()) {
            TWLog::appendLog(QStringLiteral("Premiere Pro not found on this computer."));
            return;
        }
        bool written = false;
        for (const QString &version : versions) {
            const QString marker = premiereFolder(csNumber(version)) + QLatin1Char('/') + kMarkerName;
            if (QFileInfo::exists(marker))
                continue;
            QFile file(marker);
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                TWLog::appendLog(QStringLiteral("Unable to create qe file: %@"), file.errorString());
                // A failure for one version, for instance a folder that cannot be written, does
                // not keep the others from getting their marker.
                continue;
            }
            file.close();
            written = true;
        }
        // Only a marker written in this very call leads to the alert, so later scripts do not
        // repeat it. When Premiere is not running there is nothing to relaunch.
        if (written && isPremiereRunning())
            environment().alertSheet(
                QStringLiteral("Premiere Pro now configured"),
                QStringLiteral(
                    "Please close and relaunch Adobe Premiere Pro in order to use it with this application."));
    } catch (const std::exception &e) {
        TWException::logException(e, "+[TWPremiereEvents createQeObject]");
    }
}

QString TWPremiereEvents::runningPremiereVersion()
{
    try {
        const QString bundle
            = platform::AppleEventChannel::current()->runningApplicationPath(TWPremiere::kBundleIdentifier);
        // Not running is an ordinary answer and is not logged, unlike an unreadable version below.
        if (bundle.isEmpty())
            return QString();
        const std::optional<QVariant> info
            = platform::PropertyList::readFile(bundle + QStringLiteral("/Contents/Info.plist"));
        const QString version = info ? info->toMap().value(QStringLiteral("CFBundleVersion")).toString() : QString();
        // "6.0.3" gives "6.0". An empty version splits into a single empty part, so a missing
        // Info.plist or key ends in the log entry below.
        const QStringList parts = version.split(QLatin1Char('.'));
        if (parts.size() > 1)
            return parts[0] + QLatin1Char('.') + parts[1];
        TWLog::appendLog(QStringLiteral("Unknown Premiere version."));
        return QString();
    } catch (const std::exception &e) {
        TWException::logException(e, "+[TWPremiereEvents runningPremiereVersion]");
        return QString();
    }
}

// Runs one command from start to finish and blocks throughout. The order matters: markers before
// launch, launch before asking for the running version, and deletion only after the toolkit has
// returned.
void TWPremiereEvents::executeScript(const QString &command, bool shouldLaunch)
{
    try {
        // Comes before the launch, so that a Premiere started below already finds its marker file.
        createQeObject();
        const QStringList versions = TWPremiere::premiereVersions();
        if (versions.isEmpty()) {
            TWLog::appendLog(QStringLiteral("Premiere Pro not found on this computer."));
            return;
        }
        // Takes the last entry of the list as it was ordered, without comparing numbers; "6.0"
        // becomes "6" for the folder names.
        const QString cs = csNumber(versions.last());
        if (!isPremiereRunning()) {
            if (!shouldLaunch) {
                TWLog::appendLog(QStringLiteral("Error: Premiere Pro is not running."));
                return;
            }
            platform::AppleEventChannel::current()->launchApplication(
                premiereFolder(cs) + QStringLiteral("/Adobe Premiere Pro CS") + cs + QStringLiteral(".app"));
            environment().pause(3);
        }
        // Asked only now because a Premiere launched above had no running version before. The
        // fallback covers one that has not registered within the three seconds or whose version
        // cannot be read.
        QString target = runningPremiereVersion();
        if (target.isNull())
            target = QStringLiteral("6.0");

        const QString folder = TWLocalPaths::documentDirectory(true) + QStringLiteral("/Adobe Scripts");
        if (!QFileInfo(folder).isDir())
            TWFileManager::createDirectory(folder);
        const QString scriptPath = writeScript(folder, scriptForCommand(command, target));
        if (scriptPath.isNull())
            return;

        // One arg call fills both places: for "6" the path runs through "Adobe
        // Utilities-CS6.localized/ExtendScript Toolkit CS6". It applies to the literal alone, so a
        // "%1" in the folder before it would stay untouched.
        const QString toolkit = TWLocalPaths::adminApplicationDirectory(false)
                                + QStringLiteral("/Adobe Utilities-CS%1.localized/ExtendScript Toolkit CS%1/"
                                                 "ExtendScript Toolkit.app")
                                      .arg(cs);
        platform::SystemLog::write(QStringLiteral("start"));
        // With -W the open command waits until the toolkit quits; without it the script could be
        // deleted before it was read. -n starts a separate instance, so the wait does not depend
        // on a toolkit already open, and -g keeps it in the background. The last argument limits
        // the run to 30 seconds.
        environment().runTask(QStringLiteral("/usr/bin/open"),
                              {QStringLiteral("-W"),
                               QStringLiteral("-g"),
                               QStringLiteral("-n"),
                               QStringLiteral("-a"),
                               toolkit,
                               scriptPath},
                              30);
        platform::SystemLog::write(QStringLiteral("end"));

        ::usleep(500);
        QFile script(scriptPath);
        if (!script.remove())
            TWLog::appendLog(QStringLiteral("Error deleting script: %@"), script.errorString());
    } catch (const std::exception &e) {
        TWException::logException(e, "+[TWPremiereEvents executeScript:shouldLaunch:]");
    }
}

// For openDocument and the path /a/it's the result is app.openDocument('/a/it\'s'); with the quote
// escaped. The method name goes in unescaped; the callers here pass fixed names.
QString TWPremiereEvents::commandForMethod(const QString &method, const QString &path)
{
    return QStringLiteral("app.") + method + QLatin1Char('(') + scriptStringLiteral(path, QLatin1Char('\''))
           + QStringLiteral(");");
}

QString TWPremiereEvents::scriptStringLiteral(const QString &text, QChar quote)
{
    QString literal(quote);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            literal += QStringLiteral("\\\\");
        else if (c == quote)
            literal += QLatin1Char('\\') + quote;
        else if (c == QLatin1Char('\n'))
            literal += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            literal += QStringLiteral("\\r");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.unicode() == 0x2028 || c.unicode() == 0x2029)
            // Other control characters and the two characters that end a line in a script.
            literal += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            literal += c;
    }
    return literal + quote;
}

// The command is quoted a second time here, as the message body. The path it's is already 'it\'s'
// inside the command; in the double-quoted body its backslash is doubled, and reading the script
// takes off that outer layer, so Premiere receives the command as commandForMethod built it.
QString TWPremiereEvents::scriptForCommand(const QString &command, const QString &targetVersion)
{
    const QString target = scriptStringLiteral(QStringLiteral("premierepro-") + targetVersion, QLatin1Char('"'));
    // The directive line holds only what a version can hold.
    QString directiveVersion;
    // The directive is a script comment and has no escaping, so a line break in the version would
    // end it and turn the rest into code. A version of "6.0", a line break and "x" comes out as
    // "6.0x".
    for (const QChar c : targetVersion) {
        if (c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_'))
            directiveVersion += c;
    }
    // BridgeTalk's send returns before the answer arrives, so sendSynch pumps messages once a
    // second until onResult has set complete. The 90 passed at the end is a number of rounds, so
    // the wait is about 90 seconds at most, after which the result is undefined.
    return QStringLiteral("//@target premierepro-") + directiveVersion + QStringLiteral("\n")
           + QStringLiteral("BridgeTalk.prototype.sendSynch = function (timeout) {\n"
                            "    var self = this;\n"
                            "    self.onResult = function (response) {\n"
                            "        this.result = response.body;\n"
                            "        this.complete = true;\n"
                            "    };\n"
                            "    self.complete = false;\n"
                            "    self.send();\n"
                            "    if (timeout) {\n"
                            "        for (var i = 0; i < timeout; i++) {\n"
                            "            BridgeTalk.pump();\n"
                            "            if (self.complete) {\n"
                            "                break;\n"
                            "            }\n"
                            "            $.sleep(1000);\n"
                            "        }\n"
                            "    }\n"
                            "    var result = self.result;\n"
                            "    self.result = self.complete = self.onResult = undefined;\n"
                            "    return result;\n"
                            "};\n"
                            "var message = new BridgeTalk();\n")
           + QStringLiteral("message.target = ") + target + QStringLiteral(";\n") + QStringLiteral("message.body = ")
           + scriptStringLiteral(command, QLatin1Char('"')) + QStringLiteral(";\n")
           + QStringLiteral("message.onResult = function (response) {};\n"
                            "message.sendSynch(90);\n");
}
