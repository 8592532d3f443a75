/*
 * Answers Apple events from projects held in memory, so that code driving the editor can run
 * without it. sendEvent copies an event's parameters into a Request, applies the failure or delay
 * configured for that event, lets answer work on the held projects and keeps the Request for later
 * inspection. Projects live in a map by path, and a separate list of open paths decides which of
 * them an event may reach. One non-recursive mutex guards this state: the public entry points take
 * it, while the private helpers rely on their caller for it.
 */
#include "TWFinalCutProDouble.h"

#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <thread>

using platform::AECode;
using platform::aeCode;
using platform::AEDesc;
namespace AEError = platform::AEError;
using platform::AppleEvent;
using platform::XMLDocument;
using platform::XMLNode;

namespace {

constexpr AECode kProject = aeCode("fcpP");
constexpr AECode kItem = aeCode("fcIU");
constexpr AECode kURL = aeCode("fcpU");
constexpr AECode kOverwrite = aeCode("fsOF");
constexpr AECode kCloseFlag = aeCode("fcCF");
constexpr AECode kXML = aeCode("xmlD");
constexpr AECode kErrorNumber = aeCode("errn");

// The content goes in unescaped, so it must already be serialised markup, such as the xmlData of
// one element.
QByteArray xmemlDocument(int version, const QByteArray &content)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\""
           + QByteArray::number(version) + "\">" + content + "</xmeml>\n";
}

// toInt gives 0 for a missing or non-numeric attribute, and anything not above 0 becomes 5:
// version="4" gives 4, version="x" gives 5.
int versionOf(const XMLDocument &document)
{
    const int version = document.rootElement().attributeForName(QStringLiteral("version")).stringValue().toInt();
    return version > 0 ? version : 5;
}

// The table of contents keeps the project's structure and, of each sequence and clip, what names it.
void pruneForContents(XMLNode element)
{
    static const QSet<QString> containers{"xmeml", "project", "children", "bin"};
    static const QSet<QString> items{"project", "children", "bin", "sequence", "clip", "name", "uuid"};
    static const QSet<QString> itemFields{"name", "uuid", "duration", "rate"};
    const QString name = element.name();
    // These elements are kept whole. Without the early return a rate would lose its child
    // elements, because rate is neither an item nor a container and the loop below would detach
    // each of them.
    if (name == QLatin1String("rate") || name == QLatin1String("name") || name == QLatin1String("uuid")
        || name == QLatin1String("duration"))
        return;
    const bool isItem = name == QLatin1String("sequence") || name == QLatin1String("clip");
    // children() returns a list of handles made beforehand, so detaching a child inside the loop
    // does not disturb the iteration.
    for (XMLNode child : element.children()) {
        if (child.kind() != XMLNode::Kind::Element)
            continue;
        // The parent's name picks the rule. A clip directly in a bin stays, since bin is a
        // container and clip a listed item; the media of a sequence goes, and with it every clip
        // nested in its tracks, because a sequence keeps only the itemFields.
        const bool keep
            = isItem ? itemFields.contains(child.name()) : containers.contains(name) && items.contains(child.name());
        if (keep)
            pruneForContents(child);
        else
            child.detach();
    }
}

// Gives the text under which behaviours are stored and requests are filtered, so a failure set for
// "iXML" meets the event with that code.
QString eventName(AECode code)
{
    return platform::aeCodeString(code);
}

} // namespace

TWFinalCutProDouble::TWFinalCutProDouble()
{
    setVersion(QStringLiteral("7.0.3"));
}

TWFinalCutProDouble::~TWFinalCutProDouble() = default;

std::shared_ptr<TWFinalCutProDouble> TWFinalCutProDouble::install()
{
    auto editor = std::make_shared<TWFinalCutProDouble>();
    platform::AppleEventChannel::setCurrent(editor);
    return editor;
}

void TWFinalCutProDouble::uninstall()
{
    platform::AppleEventChannel::setCurrent(nullptr);
}

// Stopping closes the open projects but leaves them held with their current content, so they can
// be opened again afterwards.
void TWFinalCutProDouble::setRunning(bool running)
{
    std::lock_guard lock(m_mutex);
    m_running = running;
    if (!running)
        m_open.clear();
}

bool TWFinalCutProDouble::running() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

// The bundle is written under the same lock, so the version and the Info.plist on disk change
// together. writeBundle must not lock the mutex itself.
void TWFinalCutProDouble::setVersion(const QString &version)
{
    std::lock_guard lock(m_mutex);
    m_version = version;
    writeBundle();
}

QString TWFinalCutProDouble::version() const
{
    std::lock_guard lock(m_mutex);
    return m_version;
}

// Takes no lock: it reads only the folder, which stays the same for the object's life, and it is
// called from methods that already hold the mutex.
QString TWFinalCutProDouble::bundlePath() const
{
    return m_folder.filePath(QStringLiteral("Final Cut Pro.app"));
}

void TWFinalCutProDouble::writeBundle()
{
    const QString bundle = bundlePath();
    // Only a null version removes the bundle; an empty but non-null one still gets an Info.plist.
    if (m_version.isNull()) {
        QDir(bundle).removeRecursively();
        return;
    }
    // Creating the MacOS folder also creates Contents, which must exist before the Info.plist can
    // be written into it.
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    platform::PropertyList::writeFile(QVariantMap{{QStringLiteral("CFBundleIdentifier"), kBundleIdentifier},
                                                  {QStringLiteral("CFBundleName"), QStringLiteral("Final Cut Pro")},
                                                  {QStringLiteral("CFBundleShortVersionString"), m_version}},
                                      bundle + QStringLiteral("/Contents/Info.plist"));
}

void TWFinalCutProDouble::addProject(const QString &path, const QByteArray &xmeml)
{
    // Parsing needs no shared state, so it is done before the lock is taken and a large project
    // does not hold up other threads.
    const XMLDocument document = XMLDocument::fromData(xmeml);
    std::lock_guard lock(m_mutex);
    // Adding a path again replaces the held project but leaves the list of open paths alone. The
    // original bytes double as the saved state, which a close without saving goes back to.
    m_projects.insert(path, Project{document, document.isNull() ? xmeml : QByteArray(), xmeml, false});
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(xmeml);
    }
}

bool TWFinalCutProDouble::openProject(const QString &path)
{
    std::lock_guard lock(m_mutex);
    if (!m_projects.contains(path))
        return false;
    m_running = true;
    // A project that is already open keeps its place, so opening it again does not make it the
    // last one, the default target of an import.
    if (!m_open.contains(path))
        m_open.append(path);
    return true;
}

QStringList TWFinalCutProDouble::openProjects() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

QByteArray TWFinalCutProDouble::projectXML(const QString &path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_projects.constFind(path);
    return it == m_projects.constEnd() ? QByteArray() : it->document.xmlData(true);
}

bool TWFinalCutProDouble::isProjectModified(const QString &path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_projects.constFind(path);
    return it != m_projects.constEnd() && it->modified;
}

void TWFinalCutProDouble::setFailure(const QString &eventID, int errorCode)
{
    std::lock_guard lock(m_mutex);
    // The subscript creates a default entry when there is none and otherwise changes one field, so
    // a failure, a delay and an answer without data can be combined for one event.
    m_behaviours[eventID].failure = errorCode;
}

void TWFinalCutProDouble::setReplyWithoutData(const QString &eventID)
{
    std::lock_guard lock(m_mutex);
    m_behaviours[eventID].withoutData = true;
}

void TWFinalCutProDouble::setDelay(const QString &eventID, std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_behaviours[eventID].delay = delay;
}

void TWFinalCutProDouble::clearBehaviours()
{
    std::lock_guard lock(m_mutex);
    m_behaviours.clear();
}

void TWFinalCutProDouble::addApplication(const QString &bundleIdentifier, const QString &bundlePath, bool running)
{
    std::lock_guard lock(m_mutex);
    m_applications.insert(bundleIdentifier, Application{bundlePath, running});
}

QList<TWFinalCutProDouble::Request> TWFinalCutProDouble::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Filters the copy returned by the other overload, which does the locking. Taking the mutex here
// as well would deadlock.
QList<TWFinalCutProDouble::Request> TWFinalCutProDouble::requests(const QString &eventID) const
{
    QList<Request> result;
    for (const Request &request : requests()) {
        if (request.eventID == eventID)
            result.append(request);
    }
    return result;
}

void TWFinalCutProDouble::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// The caller must hold the mutex. An event with nothing configured yields a default Behaviour (no
// failure, no delay), and the lookup adds no entry.
TWFinalCutProDouble::Behaviour TWFinalCutProDouble::behaviourFor(const QString &eventID) const
{
    return m_behaviours.value(eventID);
}

// The caller must hold the mutex.
void TWFinalCutProDouble::record(Request request)
{
    m_requests.append(std::move(request));
}

QString TWFinalCutProDouble::runningApplicationPath(const QString &bundleIdentifier)
{
    {
        std::lock_guard lock(m_mutex);
        if (bundleIdentifier == kBundleIdentifier)
            return m_running ? bundlePath() : QString();
        // A declared application that is not running gives a null path here and is not passed on,
        // so a real copy running on the machine cannot change the result.
        const auto it = m_applications.constFind(bundleIdentifier);
        if (it != m_applications.constEnd())
            return it->running ? it->bundlePath : QString();
    }
    // The lock ends with the block above, so the production channel is asked without holding up
    // other threads.
    return production()->runningApplicationPath(bundleIdentifier);
}

QString TWFinalCutProDouble::applicationPath(const QString &bundleIdentifier)
{
    {
        std::lock_guard lock(m_mutex);
        // With a null version the editor counts as not installed, and the question goes on to the
        // declared applications and then to the production channel.
        if (bundleIdentifier == kBundleIdentifier && !m_version.isNull())
            return bundlePath();
        const auto it = m_applications.constFind(bundleIdentifier);
        if (it != m_applications.constEnd())
            return it->bundlePath;
    }
    return production()->applicationPath(bundleIdentifier);
}

bool TWFinalCutProDouble::openFile(const QString &path, const QString &bundleIdentifier, bool activate)
{
    std::lock_guard lock(m_mutex);
    Request request;
    request.eventID = QStringLiteral("open");
    request.projectPath = path;
    request.flag = activate;
    const Behaviour behaviour = behaviourFor(request.eventID);
    if (bundleIdentifier != kBundleIdentifier) {
        const auto it = m_applications.find(bundleIdentifier);
        // An application that was never declared is reported as not found, whatever failure is
        // configured for "open".
        request.result = it == m_applications.end() ? AEError::processNotFound : behaviour.failure;
        if (it != m_applications.end() && request.result == AEError::noErr)
            it->running = true;
        record(request);
        return request.result == AEError::noErr;
    }
    request.result = behaviour.failure;
    record(request);
    if (behaviour.failure != AEError::noErr)
        return false;
    m_running = true;
    // A path the double does not hold still starts the editor and succeeds; it just does not
    // appear among the open projects.
    if (m_projects.contains(path) && !m_open.contains(path))
        m_open.append(path);
    return true;
}

bool TWFinalCutProDouble::launchApplication(const QString &path)
{
    std::lock_guard lock(m_mutex);
    Request request;
    request.eventID = QStringLiteral("launch");
    request.projectPath = path;
    request.result = behaviourFor(request.eventID).failure;
    bool known = false;
    // QFileInfo compares file locations and not the text of the paths, so another spelling of the
    // same path also matches.
    if (QFileInfo(path) == QFileInfo(bundlePath()) && !m_version.isNull()) {
        known = true;
        if (request.result == AEError::noErr)
            m_running = true;
    }
    for (Application &application : m_applications) {
        if (QFileInfo(application.bundlePath) == QFileInfo(path)) {
            known = true;
            if (request.result == AEError::noErr)
                application.running = true;
        }
    }
    // A configured failure takes precedence over the not-found error, and in both cases no
    // application is marked as running.
    if (!known && request.result == AEError::noErr)
        request.result = AEError::processNotFound;
    record(request);
    return request.result == AEError::noErr;
}

int TWFinalCutProDouble::sendEvent(const AppleEvent &event, AppleEvent *reply, long timeoutTicks)
{
    Request request;
    request.eventID = eventName(event.eventID());
    request.keywords = event.keywords();
    request.timeoutTicks = timeoutTicks;
    request.projectPath = event.parameter(kProject).filePath().value_or(QString());
    request.itemUUID = QString::fromUtf8(event.parameter(kItem).utf8Bytes().value_or(QByteArray()));
    request.urlPath = event.parameter(kURL).fileURLPath().value_or(QString());
    if (event.eventID() == aeCode("iXML"))
        request.xml = event.parameter(kXML).utf8Bytes().value_or(QByteArray());
    if (event.hasParameter(kOverwrite))
        request.flag = event.parameter(kOverwrite).booleanValue();
    // The close flag is inverted into "saving": 0 becomes true and any other value false. Without
    // either parameter the flag stays empty.
    if (event.hasParameter(kCloseFlag))
        request.flag = event.parameter(kCloseFlag).longValue() == 0;

    Behaviour behaviour;
    {
        // The behaviour is copied under this first lock and used to the end, so changing the
        // behaviours during a delay does not affect an event already on its way.
        std::lock_guard lock(m_mutex);
        behaviour = behaviourFor(request.eventID);
        // A stopped editor or a foreign target signature outranks a configured failure. Either way
        // the event is recorded and returned at once, without the delay and with the reply left
        // untouched.
        if (!m_running || event.targetSignature() != aeCode("KeyG"))
            request.result = AEError::processNotFound;
        else
            request.result = behaviour.failure;
        if (request.result != AEError::noErr) {
            record(request);
            return request.result;
        }
    }

    // The editor takes its time without holding up other senders.
    const long ticks
        = timeoutTicks == platform::kAEDefaultTimeoutTicks ? platform::kAEDefaultTimeoutResolvedTicks : timeoutTicks;
    // A tick is a sixtieth of a second, and multiplying first keeps the fraction: 90 ticks become
    // 1500 ms, where dividing first would give 1000. Negative counts become 0, so any delay then
    // exceeds the time-out.
    const std::chrono::milliseconds timeout(std::max<long>(ticks, 0) * 1000 / 60);
    if (behaviour.delay.count() > 0) {
        // Sleeps for the shorter of the two. A delay of 5000 ms against a time-out of 2000 ms ends
        // after 2000 ms, and the event is then never carried out; a delay equal to the time-out
        // still gets its answer.
        std::this_thread::sleep_for(std::min(behaviour.delay, timeout));
        if (behaviour.delay > timeout) {
            std::lock_guard lock(m_mutex);
            request.result = AEError::timeout;
            record(request);
            return request.result;
        }
    }

    std::lock_guard lock(m_mutex);
    AppleEvent answerEvent;
    // The event is carried out even when its data is to be withheld: an import then changes the
    // project although the sender sees only an error number.
    answer(event, request, answerEvent);
    if (behaviour.withoutData) {
        answerEvent = AppleEvent();
        answerEvent.putParameter(kErrorNumber, AEDesc::longInteger(AEError::eventFailed));
    }
    // A delayed request enters the list once it has been answered, so it stands behind requests
    // that finished in the meantime. Its result stays noErr even when the reply carries an error
    // number.
    record(request);
    if (reply)
        *reply = answerEvent;
    return AEError::noErr;
}

// Runs with the mutex held. Refusals are put into the reply as an error number and do not alter
// the request's result, so a sender has to look into the reply to notice them.
void TWFinalCutProDouble::answer(const AppleEvent &event, Request &request, AppleEvent &reply)
{
    const auto fail = [&reply] { reply.putParameter(kErrorNumber, AEDesc::longInteger(AEError::eventFailed)); };
    const AECode id = event.eventID();
    if (id == aeCode("fcLP")) {
        QList<AEDesc> records;
        for (const QString &path : std::as_const(m_open)) {
            QList<std::pair<AECode, AEDesc>> fields;
            if (const std::optional<AEDesc> reference = AEDesc::fileReference(path))
                fields.append({aeCode("fcPf"), *reference});
            records.append(AEDesc::record(fields));
        }
        reply.putParameter(aeCode("fcOP"), AEDesc::list(records));
        return;
    }

    // Handled before the general project lookup, because an import may come without a project and
    // then goes to the one opened last.
    if (id == aeCode("iXML")) {
        QString target = request.projectPath;
        if (target.isEmpty() && !m_open.isEmpty())
            target = m_open.last();
        const auto it = m_projects.find(target);
        // The order of the tests matters: importInto may only dereference the iterator once the
        // project is known to be held, and it must not change a project that is closed.
        if (it == m_projects.end() || !m_open.contains(target) || !importInto(*it, request.xml))
            fail();
        return;
    }

    const auto it = m_projects.find(request.projectPath);
    // Everything below needs a project that is both held and open. An event with an unknown code
    // therefore gets eventNotHandled only when it names such a project, and eventFailed otherwise.
    if (it == m_projects.end() || !m_open.contains(request.projectPath)) {
        fail();
        return;
    }
    Project &project = *it;
    if (id == aeCode("eXML")) {
        reply.putParameter(kXML, AEDesc::utf8Text(exportProject(project)));
    } else if (id == aeCode("gXML")) {
        const QByteArray item = exportItem(project, request.itemUUID);
        if (item.isEmpty())
            fail();
        else
            reply.putParameter(kXML, AEDesc::utf8Text(item));
    } else if (id == aeCode("eTCX")) {
        reply.putParameter(kXML, AEDesc::utf8Text(tableOfContents(project)));
    } else if (id == aeCode("fcOI")) {
        // The export serves only as an existence test here; its content is thrown away.
        if (exportItem(project, request.itemUUID).isEmpty())
            fail();
    } else if (id == aeCode("sfcP")) {
        project.savedXML = project.document.xmlData(true);
        project.modified = false;
        if (!project.document.saveToFile(request.projectPath, true))
            fail();
    } else if (id == aeCode("cfcP")) {
        // An empty optional does not equal true, so a close that carries no flag takes the branch
        // that drops the changes.
        if (request.flag == true) {
            project.savedXML = project.document.xmlData(true);
            project.modified = false;
            project.document.saveToFile(request.projectPath, true);
        } else {
            // Going back means parsing the last saved text again: a project that was added, given
            // one import and closed unsaved has its original content.
            project.document = XMLDocument::fromData(project.savedXML);
            project.modified = false;
        }
        // The project stays held, so it can be opened again later.
        m_open.removeAll(request.projectPath);
    } else {
        reply.putParameter(kErrorNumber, AEDesc::longInteger(AEError::eventNotHandled));
    }
}

QByteArray TWFinalCutProDouble::exportProject(const Project &project) const
{
    QByteArray data = project.document.isNull() ? project.raw : project.document.xmlData(true);
    // Only this export ends in a NUL byte; the item and table of contents replies go out without
    // one.
    data.append('\0');
    return data;
}

QByteArray TWFinalCutProDouble::exportItem(const Project &project, const QString &uuid) const
{
    // An empty uuid has to be refused here, or it would match an element whose uuid child is
    // empty. Callers take the empty result as "not found".
    if (uuid.isEmpty() || project.document.isNull())
        return QByteArray();
    for (const XMLNode &element : project.document.nodesForXPath(QStringLiteral("//sequence | //clip | //bin"))) {
        // Only direct children are compared, so a bin is not mistaken for a clip inside it that
        // has the wanted uuid.
        for (const XMLNode &child : element.children()) {
            if (child.name() == QLatin1String("uuid") && child.stringValue() == uuid)
                return xmemlDocument(versionOf(project.document), element.xmlData());
        }
    }
    return QByteArray();
}

QByteArray TWFinalCutProDouble::tableOfContents(const Project &project) const
{
    if (project.document.isNull())
        return project.raw;
    // Copying a document gives a new document, so the pruning leaves the held project as it is.
    XMLNode contents = project.document.copy();
    const XMLNode root = contents.nodesForXPath(QStringLiteral("/*")).value(0);
    if (!root.isNull())
        pruneForContents(root);
    return contents.xmlData(true);
}

bool TWFinalCutProDouble::importInto(Project &project, const QByteArray &xml)
{
    if (project.document.isNull())
        return false;
    const XMLDocument imported = XMLDocument::fromData(xml);
    if (imported.isNull() || imported.rootElement().name() != QLatin1String("xmeml"))
        return false;
    // The destination is the first match of three: the project's children element, the project
    // element itself, then the root. An xmeml that holds bare sequences and no project thus
    // receives the import directly under its root.
    XMLNode destination = project.document.nodesForXPath(QStringLiteral("/xmeml/project/children")).value(0);
    if (destination.isNull())
        destination = project.document.nodesForXPath(QStringLiteral("/xmeml/project")).value(0);
    if (destination.isNull())
        destination = project.document.rootElement();
    if (destination.isNull())
        return false;
    // The elements belong to another document, so addChild inserts copies and the list being
    // walked does not change. Comments and text directly under the imported root are skipped.
    for (const XMLNode &element : imported.rootElement().children()) {
        if (element.kind() == XMLNode::Kind::Element && destination.addChild(element).isNull())
            return false;
    }
    project.modified = true;
    return true;
}
