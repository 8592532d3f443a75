/*
 * Drives Final Cut Pro through Apple events: it exports project, item and table-of-contents XML,
 * imports XML, opens items, saves and closes projects, and works out the installed version.
 * Exports run through exportFromProject, which has prepareProject see to the editor and the
 * project, sends the event, and may then close what it opened. No state is kept between calls.
 * Methods that reach the channel end in a handler, their own or that of the method they forward
 * to, which logs an exception and gives an ordinary result, so callers check return values.
 */
#include "TWAppleEvents.h"

#include "AppleEventChannel.h"
#include "Format.h"
#include "PropertyList.h"
#include "SystemLog.h"
#include "TWLocalPaths.h"
#include "TWLog.h"

#include <QFileInfo>
#include <QUuid>

#include <exception>

using platform::aeCode;
using platform::AECode;
using platform::AEDesc;
namespace AEError = platform::AEError;
using platform::AppleEvent;
using platform::AppleEventChannel;
using platform::SystemLog;

namespace {

constexpr AECode kSignature = aeCode("KeyG");
constexpr AECode kProject = aeCode("fcpP");
constexpr AECode kItem = aeCode("fcIU");
constexpr AECode kXML = aeCode("xmlD");
// The import may take the editor a while: 36000 ticks are 600 seconds.
constexpr long kImportTimeoutTicks = 36000;

std::shared_ptr<AppleEventChannel> channel()
{
    return AppleEventChannel::current();
}

AppleEvent makeEvent(AECode eventID)
{
    return AppleEvent(kSignature, eventID, kSignature);
}

void logError(const QString &text)
{
    SystemLog::write(text);
}

// The integer at the start of the text, as the old string conversion read it: 0 when there is none.
int integerValue(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed[end] == QLatin1Char('-') || trimmed[end] == QLatin1Char('+')))
        ++end;
    // The limit of nine characters, sign included, keeps the value within an int. isDigit() also
    // accepts digits of other scripts, so the second test narrows it to 0 to 9.
    while (end < trimmed.size() && trimmed[end].isDigit() && trimmed[end].unicode() < 128 && end < 9)
        ++end;
    // For "12b" this converts "12". An empty text or a lone sign fails to convert, and toInt()
    // then returns 0.
    return trimmed.left(end).toInt();
}

QString decoded(const std::optional<QByteArray> &data)
{
    // Missing data becomes a null string, so the text forms of the exports report a failure as
    // empty text.
    return data ? QString::fromUtf8(*data) : QString();
}

// Whether to go on with an event about the project, and whether this call opened it. The editor is started and
// the project opened when launch allows it; the table of contents opens without bringing the editor forward and
// does not complain about a project that is not open.
std::optional<bool> prepareProject(const QString &path, bool launch, bool tableOfContents)
{
    const bool activate = !tableOfContents;
    bool opened = false;
    if (!TWAppleEvents::isFCPRunning()) {
        if (!launch)
            return std::nullopt;
        channel()->openFile(path, TWAppleEvents::kBundleIdentifier, activate);
        // The project this call opened is the one a close request is about.
        opened = true;
    }
    // This is also asked after the launch above: if the editor does not list the project yet, the
    // open request is sent a second time. No list at all is treated like a list without the
    // project.
    const std::optional<QStringList> open = TWAppleEvents::listOfOpenFCPProjects();
    // Paths are compared as exact text, so path must be spelled the way listOfOpenFCPProjects
    // reports it.
    if (!open || !open->contains(path)) {
        if (!launch) {
            if (!tableOfContents)
                logError(QStringLiteral("Error: project is not open."));
            return std::nullopt;
        }
        channel()->openFile(path, TWAppleEvents::kBundleIdentifier, activate);
        opened = true;
    }
    // False here still means go on: the project was open already. Only a missing value stops the
    // caller.
    return opened;
}

// The export event itself; none (logged) when it could not be carried out.
std::optional<QByteArray> sendExport(AECode eventID, const QString &path, const QString *uuid)
{
    AppleEvent event = makeEvent(eventID);
    // A project file that does not exist is left out, and so is what follows it.
    if (const std::optional<AEDesc> reference = AEDesc::fileReference(path)) {
        event.putParameter(kProject, *reference);
        if (uuid)
            event.putParameter(kItem, AEDesc::utf8Text(uuid->toUtf8()));
    }
    AppleEvent reply;
    if (channel()->sendEvent(event, &reply, platform::kAEDefaultTimeoutTicks) != AEError::noErr) {
        logError(QStringLiteral("Error sending AppleEvent"));
        return std::nullopt;
    }
    // A reply without readable text is a failure, while one whose text is empty counts as data and
    // is handled by exportFromProject.
    const std::optional<QByteArray> bytes = reply.parameter(kXML).utf8Bytes();
    if (!bytes) {
        logError(QStringLiteral("Error getting XML information"));
        return std::nullopt;
    }
    // The terminating zero byte is removed here, so every export returns data without it.
    return TWAppleEvents::formatData(*bytes);
}

std::optional<QByteArray> exportFromProject(
    AECode eventID, const QString &path, const QString *uuid, bool launch, bool close, bool tableOfContents)
{
    const std::optional<bool> opened = prepareProject(path, launch, tableOfContents);
    // This tests whether there is an answer, not what it is. An answer of false, for a project
    // that was already open, must pass; its value is used only for the closing step.
    if (!opened)
        return std::nullopt;
    const std::optional<QByteArray> data = sendExport(eventID, path, uuid);
    if (!data)
        return std::nullopt;
    // An empty export is logged but still returned, so callers have to check for empty data as
    // well as for no value. A reply that held just the terminating zero byte also arrives here as
    // empty.
    if (data->isEmpty())
        logError(QStringLiteral("Unable to communicate with Final Cut Pro. Please make sure it is running."));
    // Only a project opened by this call is closed, so one the user already had open stays open.
    // It comes after the export because the editor needs the project open to answer, and it saves
    // changes.
    if (*opened && close && !tableOfContents)
        TWAppleEvents::closeProject(path, true);
    return data;
}

void logException(const std::exception &exception, const char *method)
{
    TWException::logException(exception, method);
}

// Save and close share their form: the project reference, its URL and one flag.
bool sendProjectCommand(AECode eventID, const QString &path, AECode flagKeyword, const AEDesc &flag)
{
    // Neither command starts the editor; when it is not running, the request is logged and
    // answered with false.
    if (!TWAppleEvents::isFCPRunning()) {
        logError(QStringLiteral("Error: Final Cut Pro is not running."));
        return false;
    }
    AppleEvent event = makeEvent(eventID);
    if (const std::optional<AEDesc> reference = AEDesc::fileReference(path)) {
        event.putParameter(kProject, *reference);
        event.putParameter(aeCode("fcpU"), AEDesc::fileURL(path));
        event.putParameter(flagKeyword, flag);
    }
    AppleEvent reply;
    if (channel()->sendEvent(event, &reply, platform::kAEDefaultTimeoutTicks) != AEError::noErr) {
        logError(QStringLiteral("Error sending AppleEvent"));
        return false;
    }
    return true;
}

} // namespace

// An exception from the channel counts as not running, so prepareProject then takes the path that
// starts the editor if launching is allowed.
bool TWAppleEvents::isFCPRunning()
{
    try {
        return channel()->isRunning(kBundleIdentifier);
    } catch (const std::exception &e) {
        logException(e, "+[TWAppleEvents isFCPRunning]");
        return false;
    }
}

// Gives no value when the editor is not running or an exception occurs, but an empty list when the
// event itself fails. A caller that must tell "nothing open" from "could not ask" cannot rely on
// the empty list alone.
std::optional<QStringList> TWAppleEvents::listOfOpenFCPProjects()
{
    try {
        if (!isFCPRunning()) {
            logError(QStringLiteral("Error: Final Cut Pro is not running."));
            return std::nullopt;
        }
        AppleEvent reply;
        QStringList paths;
        if (channel()->sendEvent(makeEvent(aeCode("fcLP")), &reply, platform::kAEDefaultTimeoutTicks) != AEError::noErr)
            return paths;
        const AEDesc projects = reply.parameter(aeCode("fcOP"));
        for (const AEDesc &record : projects.items()) {
            // The first record without a file path ends the reading; the paths collected before it
            // are still returned.
            const std::optional<QString> path = record.field(aeCode("fcPf")).filePath();
            if (!path)
                break;
            paths.append(*path);
        }
        return paths;
    } catch (const std::exception &e) {
        logException(e, "+[TWAppleEvents listOfOpenFCPProjects]");
        return std::nullopt;
    }
}

// Unlike the exports, this does not call prepareProject, so it neither opens the project nor
// checks that it is open. The result tells only whether the event was sent without an error.
bool TWAppleEvents::sendXMLToFCP(const QString &xml, const QString &projectPath)
{
    try {
        // Escaping comes before the UTF-8 conversion because it works on code points; afterwards
        // characters from U+00A0 upwards exist only as numeric references.
        const QString escaped = escapeCharactersInXMLString(xml);
        AppleEvent event = makeEvent(aeCode("iXML"));
        // A null path means that no project is named, and the event then carries the XML alone.
        // The test is for null, so an empty but non-null path still goes to fileReference.
        if (!projectPath.isNull()) {
            if (const std::optional<AEDesc> reference = AEDesc::fileReference(projectPath))
                event.putParameter(kProject, *reference);
        }
        event.putParameter(kXML, AEDesc::utf8Text(escaped.toUtf8()));
        AppleEvent reply;
        const int error = channel()->sendEvent(event, &reply, kImportTimeoutTicks);
        if (error != AEError::noErr) {
            logError(platform::format(QStringLiteral("Error sending AppleEvent: %ld"), static_cast<long>(error)));
            return false;
        }
        return true;
    } catch (const std::exception &e) {
        logException(e, "+[TWAppleEvents sendXMLToFCP:projectPath:]");
        return false;
    }
}

std::optional<QByteArray> TWAppleEvents::getProjectXMLData(const QString &path, bool launchFCP, bool closeProject)
{
    try {
        // The null pointer stands for the whole project; getItemXMLData passes the address of its
        // identifier through the same helper instead.
        return exportFromProject(aeCode("eXML"), path, nullptr, launchFCP, closeProject, false);
    } catch (const std::exception &e) {
        logException(e, "+[TWAppleEvents getProjectXMLData:launchFCP:closeProject:]");
        return std::nullopt;
    }
}

// The shorter overloads fill in false for what they leave out: this one does not close the
// project, and the text form that takes only a path does not launch the editor either.
std::optional<QByteArray> TWAppleEvents::getProjectXMLData(const QString &path, bool launchFCP)
{
    return getProjectXMLData(path, launchFCP, false);
}

QString TWAppleEvents::getProjectXML(const QString &path, bool launchFCP, bool closeProject)
{
    return decoded(getProjectXMLData(path, launchFCP, closeProject));
}

QString TWAppleEvents::getProjectXML(const QString &path, bool launchFCP)
{
    return getProjectXML(path, launchFCP, false);
}

QString TWAppleEvents::getProjectXML(const QString &path)
{
    return getProjectXML(path, false);
}

std::optional<QByteArray> TWAppleEvents::getItemXMLData(const QString &uuid,
                                                        const QString &forProject,
                                                        bool launchFCP,
                                                        bool closeProject)
{
    try {
        // The identifier is sent only along with a project reference, since sendExport adds both
        // or neither.
        return exportFromProject(aeCode("gXML"), forProject, &uuid, launchFCP, closeProject, false);
    } catch (const std::exception &e) {
        logException(e, "+[TWAppleEvents getItemXMLData:forProject:launchFCP:closeProject:]");
        return std::nullopt;
    }
}

std::optional<QByteArray> TWAppleEvents::getItemXMLData(const QString &uuid, const QString &forProject, bool launchFCP)
{
    return getItemXMLData(uuid, forProject, launchFCP, false);
}

QString TWAppleEvents::getItemXML(const QString &uuid, const QString &forProject, bool launchFCP, bool closeProject)
{
    return decoded(getItemXMLData(uuid, forProject, launchFCP, closeProject));
}

QString TWAppleEvents::getItemXML(const QString &uuid, const QString &forProject, bool launchFCP)
{
    return getItemXML(uuid, forProject, launchFCP, false);
}

QString TWAppleEvents::getItemXML(const QString &uuid, const QString &forProject)
{
    return getItemXML(uuid, forProject, false);
}

std::optional<QByteArray> TWAppleEvents::getTOCData(const QString &path, bool launchFCP)
{
    try {
        // The closing argument is false and the last one true, so the editor is not brought to the
        // front and a project that is not open is not logged when launching is disallowed.
        return exportFromProject(aeCode("eTCX"), path, nullptr, launchFCP, false, true);
    } catch (const std::exception &e) {
        logException(e, "+[TWAppleEvents getTOCData:launchFCP:]");
        return std::nullopt;
    }
}

QString TWAppleEvents::getTOC(const QString &path, bool launchFCP)
{
    return decoded(getTOCData(path, launchFCP));
}

QString TWAppleEvents::getTOC(const QString &path)
{
    return getTOC(path, false);
}

std::optional<QList<platform::XMLNode>> TWAppleEvents::sequencesInProject(const QString &path)
{
    try {
        // Version 7 is asked for its table of contents and version 6 for the full project XML.
        // Both calls allow launching, so listing sequences can start the editor and open the
        // project.
        const std::optional<QByteArray> data
            = finalCutProMajorVersion() > 6 ? getTOCData(path, true) : getProjectXMLData(path, true);
        if (!data || data->isEmpty())
            return std::nullopt;
        QString error;
        const platform::XMLDocument document = platform::XMLDocument::fromData(*data, &error);
        if (document.isNull()) {
            logError(platform::format(QStringLiteral("Error: %@"), error));
            return std::nullopt;
        }
        // The path steps from a sequence to its first name child and back to the parent, so it
        // selects sequences that have a name and passes over those without one.
        QList<platform::XMLNode> sequences = document.nodesForXPath(QStringLiteral(".//sequence/name[1]/.."), &error);
        // Failure is recognised by the error text, not by an empty list: a project without named
        // sequences is a valid, empty result.
        if (!error.isEmpty()) {
            logError(platform::format(QStringLiteral("Error: %@"), error));
            return std::nullopt;
        }
        return sequences;
    } catch (const std::exception &e) {
        logException(e, "+[TWAppleEvents sequencesInProject:]");
        return std::nullopt;
    }
}

void TWAppleEvents::openItem(const QString &uuid, const QString &forProject, bool launchFCP)
{
    try {
        // Only a missing answer stops here; an answer of false means that the project was already
        // open, and the item can be shown.
        if (!prepareProject(forProject, launchFCP, false))
            return;
        AppleEvent event = makeEvent(aeCode("fcOI"));
        if (const std::optional<AEDesc> reference = AEDesc::fileReference(forProject)) {
            event.putParameter(kProject, *reference);
            event.putParameter(kItem, AEDesc::utf8Text(uuid.toUtf8()));
        }
        AppleEvent reply;
        if (channel()->sendEvent(event, &reply, platform::kAEDefaultTimeoutTicks) != AEError::noErr)
            logError(QStringLiteral("Error sending AppleEvent"));
    } catch (const std::exception &e) {
        logException(e, "+[TWAppleEvents openItem:forProject:launchFCP:]");
    }
}

bool TWAppleEvents::saveProject(const QString &path)
{
    try {
        // The flag is always true, and the result says whether the event was sent without an
        // error.
        return sendProjectCommand(aeCode("sfcP"), path, aeCode("fsOF"), AEDesc::boolean(true));
    } catch (const std::exception &e) {
        logException(e, "+[TWAppleEvents saveProject:]");
        return false;
    }
}

// The result of the command is dropped, so a failure appears only in the log. exportFromProject
// uses this with saving on for projects it opened itself.
void TWAppleEvents::closeProject(const QString &path, bool saveChanges)
{
    try {
        // 1 closes without saving, 0 saves first.
        sendProjectCommand(aeCode("cfcP"), path, aeCode("fcCF"), AEDesc::longInteger(saveChanges ? 0 : 1));
    } catch (const std::exception &e) {
        logException(e, "+[TWAppleEvents closeProject:saveChanges:]");
    }
}

QString TWAppleEvents::generateUUID()
{
    // Gives the 36-character form with hyphens and upper-case letters, without the surrounding
    // braces.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString TWAppleEvents::finalCutProVersionString()
{
    try {
        QString application = channel()->applicationPath(kBundleIdentifier);
        // The application is looked for in three steps: where the channel says it is, then in the
        // Final Cut Studio folder if the channel knows no path, and finally directly in the
        // applications folder if the place chosen so far does not exist.
        if (application.isEmpty())
            application
                = TWLocalPaths::applicationDirectory(false) + QStringLiteral("/Final Cut Studio/Final Cut Pro.app");
        if (!QFileInfo::exists(application))
            application = TWLocalPaths::applicationDirectory(false) + QStringLiteral("/Final Cut Pro.app");
        const QString infoPath = application + QStringLiteral("/Contents/Info.plist");
        if (QFileInfo::exists(infoPath)) {
            const std::optional<QVariant> info = platform::PropertyList::readFile(infoPath);
            // A property list without the version key makes this return an empty string rather
            // than the "7.0" used below when the list is missing or is not a dictionary.
            if (info && info->typeId() == QMetaType::QVariantMap)
                return info->toMap().value(QStringLiteral("CFBundleShortVersionString")).toString();
        }
        return QStringLiteral("7.0");
    } catch (const std::exception &e) {
        logException(e, "+[TWAppleEvents finalCutProVersionString]");
        return QStringLiteral("7.0");
    }
}

int TWAppleEvents::finalCutProMajorVersion()
{
    const QString version = finalCutProVersionString();
    // The empty string of a property list without a version gets the same answer as the "7.0"
    // fallback; integerValue would turn it into 0.
    if (version.isEmpty())
        return 7;
    return integerValue(version.left(1));
}

int TWAppleEvents::maximumXMEMLVersion()
{
    QStringList parts = finalCutProVersionString().split(QLatin1Char('.'));
    // Completing the list makes the indexes 1 and 2 below valid: "5.1" becomes 5, 1 and 0, the
    // same as "5.1.0".
    while (parts.size() < 3)
        parts.append(QStringLiteral("0"));
    const int major = integerValue(parts[0]);
    const int minor = integerValue(parts[1]);
    const int patch = integerValue(parts[2]);
    if (major < 5)
        return 1;
    // Within version 5 the patch number matters: 5.1 and 5.1.1 give 2, while 5.1.2 gives 3.
    if (major == 5)
        return minor == 1 && (patch == 0 || patch == 1) ? 2 : 3;
    if (major == 6)
        return 4;
    return 5;
}

// The input is finished XML, so markup characters such as & and < pass through unchanged; escaping
// them would destroy the tags.
QString TWAppleEvents::escapeCharactersInXMLString(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const QChar unit = text[i];
        char32_t codePoint = unit.unicode();
        // A character outside the basic plane takes two units and must become one reference: the
        // pair for U+1F600 gives &#128512;. Advancing the index keeps the second half from being
        // written again.
        if (unit.isHighSurrogate() && i + 1 < length && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(unit, text[i + 1]);
            ++i;
        }
        // U+00E9 becomes &#233;, and plain ASCII other than the carriage return is copied. A
        // carriage return needs its reference because an XML parser turns a raw one into a line
        // feed.
        if (codePoint >= 160)
            escaped += QStringLiteral("&#%1;").arg(static_cast<quint32>(codePoint));
        else if (codePoint == 13)
            escaped += QStringLiteral("&#13;");
        else
            escaped += unit;
    }
    return escaped;
}

// Removes at most one zero byte from the end, so "abc" followed by two of them keeps the first.
// Empty data is checked before back() is called, which needs at least one byte.
QByteArray TWAppleEvents::formatData(const QByteArray &data)
{
    if (!data.isEmpty() && data.back() == '\0')
        return data.left(data.size() - 1);
    return data;
}
