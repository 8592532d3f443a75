/*
 * Loads a Final Cut Pro project or XML file into one XML tree and derives the sequence menu, clip
 * menus and clip id lists from it. startLoading checks the kind and starts a thread for
 * loadProjectWithSettings, which stores the tree, builds the sequence menu, tells the document and
 * only then starts three populate threads. Clip menus and id lists are built on request and cached
 * by the sequence's node path. The tree, menus and caches share m_documentLock, while the threads
 * are counted and kept so that waitForThreads can join them.
 */
#include "MyDocumentProject.h"

#include "AppleEventChannel.h"
#include "MainThread.h"
#include "SystemLog.h"
#include "TWAppleEvents.h"
#include "TWLog.h"
#include "TWProjectXMLFile.h"
#include "TWXMLParser.h"

#include <QFileInfo>

namespace pembrill {

namespace {

// Logged to the system log and to the program's log.
void logBoth(const QString &text)
{
    platform::SystemLog::write(text);
    TWLog::appendLog(QStringLiteral("%@"), text);
}

bool hasChild(const platform::XMLNode &element, const QString &name)
{
    for (const platform::XMLNode &child : element.children()) {
        if (child.kind() == platform::XMLNode::Kind::Element && child.name() == name)
            return true;
    }
    return false;
}

// Whether the item's path holds "/audio": an enclosing element whose name begins so. (Walking up is linear where
// the path's sibling indexes are not.)
bool onAudioTrack(const platform::XMLNode &item)
{
    for (platform::XMLNode up = item.parent(); !up.isNull(); up = up.parent()) {
        if (up.name().startsWith(QLatin1String("audio")))
            return true;
    }
    return false;
}

// Whether an element has an element child.
bool hasChildElement(const platform::XMLNode &element)
{
    for (const platform::XMLNode &child : element.children()) {
        if (child.kind() == platform::XMLNode::Kind::Element)
            return true;
    }
    return false;
}

} // namespace

QList<platform::XMLNode> MyDocumentProject::projectSequences(const platform::XMLDocument &document, int xmlType)
{
    // A single-sequence file holds its sequence and the sequences nested in its clips; a project every sequence
    // below its children, in bins and nested alike.
    const QString query = xmlType == 1 ? QStringLiteral("./xmeml[1]/sequence[1]/descendant-or-self::sequence")
                                       : QStringLiteral("./xmeml[1]/project[1]/children[1]//sequence");
    const QList<platform::XMLNode> found = TWXMLParser::nodesForQuery(query, document);
    // A sequence used again is written as an empty element with its id; the one element of that id that holds the
    // sequence stands for it (the first one, when none does).
    QStringList ids;
    QHash<QString, platform::XMLNode> definitions;
    for (const platform::XMLNode &sequence : found) {
        const QString id = TWXMLParser::idAttributeForNode(sequence);
        ids.append(id);
        if (id.isNull())
            continue;
        const auto known = definitions.constFind(id);
        // An empty element gives way to a later one with content; once one with content is known,
        // it stays. With an empty s1, a full s1 and another empty s1, the second is recorded and
        // the other two are left out below.
        if (known == definitions.cend() || (!hasChildElement(*known) && hasChildElement(sequence)))
            definitions.insert(id, sequence);
    }
    QList<platform::XMLNode> sequences;
    for (qsizetype i = 0; i < found.size(); ++i) {
        // Sequences without an id cannot be matched to one another, so each of them is kept.
        if (ids.at(i).isNull() || definitions.value(ids.at(i)) == found.at(i))
            sequences.append(found.at(i));
    }
    return sequences;
}

MyDocumentProject::MyDocumentProject() = default;

MyDocumentProject::~MyDocumentProject()
{
    // Worker bodies use this object, and destroying a std::thread that is still joinable ends the
    // program, so the threads are joined first. A derived class's overrides are already out of
    // reach here; if its hooks must still run, it has to wait in its own destructor.
    waitForThreads();
}

bool MyDocumentProject::isKnownType(const QString &typeName)
{
    return typeName == kProjectType || typeName == kXMLFileType || typeName == kPublicXMLType;
}

platform::XMLDocument MyDocumentProject::xmlDoc() const
{
    std::lock_guard lock(m_documentLock);
    return m_xmlDoc;
}

int MyDocumentProject::xmlType() const
{
    std::lock_guard lock(m_documentLock);
    return m_xmlType;
}

bool MyDocumentProject::isFCPProject() const
{
    return m_isFCPProject.load();
}

void MyDocumentProject::setIsFCPProject(bool isProject)
{
    m_isFCPProject = isProject;
}

ProjectMenu MyDocumentProject::sequenceMenu() const
{
    std::lock_guard lock(m_documentLock);
    return m_sequenceMenu;
}

void MyDocumentProject::runOnThread(std::function<void()> body)
{
    std::lock_guard lock(m_threadsMutex);
    // Counted before the thread starts, so waitForThreads cannot see zero while a body is about to
    // run. When the loading thread starts the three populate steps, it still holds its own count
    // of 1 and adds theirs, so the count does not touch zero in between.
    ++m_runningThreads;
    m_threads.emplace_back([this, body = std::move(body)] {
        body();
        --m_runningThreads;
    });
}

void MyDocumentProject::waitForThreads()
{
    // A worker may be waiting for the main thread: keep it served until every worker has ended.
    if (platform::MainThread::isMainThread())
        platform::MainThread::runUntil([this] { return m_runningThreads.load() == 0; }, 5);
    // A thread being joined may start others, so the list is taken again until it is empty. In a
    // load, the first pass can hold just the loading thread, the second the three populate threads
    // it started, and the third finds nothing.
    for (;;) {
        std::vector<std::thread> threads;
        {
            // Held only for the swap: a worker calling runOnThread needs this mutex, and joining
            // that worker with the mutex held would deadlock.
            std::lock_guard lock(m_threadsMutex);
            threads.swap(m_threads);
        }
        if (threads.empty())
            return;
        for (std::thread &thread : threads) {
            if (thread.joinable())
                thread.join();
        }
    }
}

bool MyDocumentProject::startLoading(const QString &typeName, const QString &path)
{
    TWLog::appendLog(QStringLiteral("type name: %@"), typeName);
    if (!isKnownType(typeName)) {
        logBoth(QStringLiteral("Error loading document: wrong type"));
        return false;
    }
    // Set before the thread starts, so isLoading can be true as soon as startLoading returns. It
    // goes false when the loading body ends, though populate steps may still be running under
    // their own flags.
    m_loading = true;
    runOnThread([this, typeName, path] {
        loadProjectWithSettings(typeName, path);
        m_loading = false;
    });
    return true;
}

void MyDocumentProject::loadProjectWithSettings(const QString &typeName, const QString &path)
{
    populatingMedia = true;
    populatingEffects = true;
    populatingMarkers = true;
    startBusyIndicators();

    platform::XMLDocument document;
    QString errorText;
    if (typeName == kProjectType) {
        if (platform::AppleEventChannel::current()->applicationPath(TWAppleEvents::kBundleIdentifier).isEmpty()) {
            presentLoadAlert(QStringLiteral("Unable to load project"),
                             QStringLiteral("Final Cut Pro 7 is not installed on this system."));
            finishFailedLoad();
            return;
        }
        const std::optional<QByteArray> data = TWAppleEvents::getProjectXMLData(path, true);
        if (!data || data->isEmpty()) {
            // The channel has logged why.
            finishFailedLoad();
            return;
        }
        m_isFCPProject = true;
        document = platform::XMLDocument::fromData(*data, &errorText);
    } else {
        // A well-formed file reads the same either way; only a file that needs mending is read leniently, and the
        // person is told, since a save writes the mended tree over the file.
        QString strictError;
        document = platform::XMLDocument::fromFile(path, &strictError);
        if (document.isNull()) {
            // errorText takes the message of this second attempt, so if it fails too, the alert
            // below shows that message rather than strictError.
            document = platform::XMLDocument::fromFile(path, &errorText, platform::XMLDocument::Parsing::Lenient);
            if (!document.isNull()) {
                TWLog::appendLog(QStringLiteral("Document repaired while loading: ") + strictError);
                if (!strictError.endsWith(QLatin1Char('.')))
                    strictError += QLatin1Char('.');
                presentLoadAlert(QStringLiteral("The file was repaired while loading"),
                                 strictError
                                     + QStringLiteral("\nWhat could not be read is left out; saving replaces the file "
                                                      "with the repaired project."));
            }
        }
        m_isFCPProject = false;
    }
    if (document.isNull()) {
        logBoth(QStringLiteral("Error loading document: ") + errorText);
        // Nothing was loaded: the person is told why, and the empty document refuses to save over the file.
        presentLoadAlert(QStringLiteral("Unable to load project"), errorText);
        finishFailedLoad();
        return;
    }

    const bool oneSequence = !TWXMLParser::nodeForQuery(QStringLiteral("./xmeml[1]/sequence[1]"), document).isNull();
    {
        // The tree and its type are stored under one lock, and before populateSequences, which
        // reads both back to choose its query.
        std::lock_guard lock(m_documentLock);
        m_xmlDoc = document;
        m_xmlType = oneSequence ? 1 : 0;
    }
    TWLog::appendLog(oneSequence ? QStringLiteral("XML type: sequence") : QStringLiteral("XML type: project"));
    populateSequences();
    sequenceMenuDidChange();
    startPopulateSteps();
}

// Called on each path where loading gives up, since no populate step will then start and clear
// these flags. After a successful load each step clears its own.
void MyDocumentProject::finishFailedLoad()
{
    populatingMedia = false;
    populatingEffects = false;
    populatingMarkers = false;
    stopBusyIndicators();
}

void MyDocumentProject::startPopulateSteps()
{
    // The media inventory, the effects list and the markers each build their list on a thread of their own.
    const std::pair<PopulateStep, std::atomic<bool> *> steps[] = {{PopulateStep::Media, &populatingMedia},
                                                                  {PopulateStep::Effects, &populatingEffects},
                                                                  {PopulateStep::Markers, &populatingMarkers}};
    for (const auto &[step, flag] : steps) {
        // The captured flag points to a member, not into the local steps array, so it stays valid
        // after this function returns. It is cleared before populateStepEnded, so the hook finds
        // its own step no longer busy.
        runOnThread([this, step = step, flag = flag] {
            populateStep(step);
            *flag = false;
            populateStepEnded(step);
        });
    }
}

void MyDocumentProject::populateSequences()
{
    const platform::XMLDocument document = xmlDoc();
    ProjectMenu menu;
    // This item is there even without a tree, so the sequences start at index 1.
    menu.append(ProjectMenuItem{QStringLiteral("(none)"), QString(), platform::XMLNode()});
    if (!document.isNull()) {
        for (const platform::XMLNode &sequence : projectSequences(document, xmlType())) {
            QString name = TWXMLParser::nameForNode(sequence);
            if (name.isEmpty())
                name = QStringLiteral("Unknown sequence");
            menu.append(ProjectMenuItem{name, QStringLiteral("sequence"), sequence});
        }
    }
    std::lock_guard lock(m_documentLock);
    m_sequenceMenu = menu;
}

ProjectMenu MyDocumentProject::clipMenuForSequence(const platform::XMLNode &sequence)
{
    const QString path = sequence.isNull() ? QString() : sequence.xPath();
    if (!path.isEmpty()) {
        // The lock covers the lookup here and the insert further down, but not the building
        // between them. Two threads asking for the same sequence may both build its menu; the
        // later insert replaces the earlier.
        std::lock_guard lock(m_documentLock);
        if (m_clipMenuCache && m_clipMenuCache->contains(path))
            return m_clipMenuCache->value(path);
    }
    ProjectMenu menu;
    menu.append(ProjectMenuItem{QStringLiteral("(none)"), QString(), platform::XMLNode()});
    for (const platform::XMLNode &item : TWXMLParser::nodesForQuery(kClipItemsQuery, sequence)) {
        QString title = TWXMLParser::nameForNode(item);
        if (title.isEmpty())
            title = item.name() == QLatin1String("generatoritem") ? QStringLiteral("Unknown generator")
                                                                  : QStringLiteral("Unknown clip");
        // The first match decides, so a title gets at most one suffix: a clip named Shot with both
        // stillframeoffset and stillframe becomes "Shot (freeze frame)", and a still on an audio
        // track is marked as a still.
        if (hasChild(item, QStringLiteral("stillframeoffset")))
            title += QStringLiteral(" (freeze frame)");
        else if (hasChild(item, QStringLiteral("stillframe")))
            title += QStringLiteral(" (still)");
        else if (onAudioTrack(item))
            title += QStringLiteral(" (audio)");
        menu.append(ProjectMenuItem{title, QStringLiteral("clip"), item});
    }
    if (!path.isEmpty()) {
        std::lock_guard lock(m_documentLock);
        if (!m_clipMenuCache)
            m_clipMenuCache.emplace();
        m_clipMenuCache->insert(path, menu);
    }
    return menu;
}

std::optional<QStringList> MyDocumentProject::clipIDsForSequence(const platform::XMLNode &sequence)
{
    TWLog::appendLog(QStringLiteral("Populating sequence clips..."));
    const QString path = sequence.isNull() ? QString() : sequence.xPath();
    if (path.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Invalid XPath for sequence %@"), TWXMLParser::nameForNode(sequence));
        // Without a path there is no cache key. A list that is returned holds at least the entry
        // for "(none)", so nullopt cannot be mistaken for a sequence without clips.
        return std::nullopt;
    }
    {
        std::lock_guard lock(m_documentLock);
        if (m_clipIDCache && m_clipIDCache->contains(path))
            return m_clipIDCache->value(path);
    }
    QStringList ids;
    // One id is added per menu item, in the same order, so an index into the clip menu also fits
    // this list. A menu of "(none)", a clip with id c1 and a clip without an id gives "", "c1",
    // "".
    for (const ProjectMenuItem &item : clipMenuForSequence(sequence)) {
        const QString id
            = item.representedObject.isNull() ? QString() : TWXMLParser::idAttributeForNode(item.representedObject);
        ids.append(id.isNull() ? QStringLiteral("") : id);
    }
    std::lock_guard lock(m_documentLock);
    if (!m_clipIDCache)
        m_clipIDCache.emplace();
    m_clipIDCache->insert(path, ids);
    return ids;
}

bool MyDocumentProject::writeProjectToURL(const QString &path, QString *errorText)
{
    if (!TWProjectXMLFile::writeToURL(xmlDoc(), path, TWProjectXMLFile::Kind::FinalCutProXML, errorText))
        return false;
    // The file just written is XML, so the document no longer counts as a Final Cut Pro project; a
    // failed write leaves the flag as it was.
    m_isFCPProject = false;
    return true;
}

} // namespace pembrill
