/*
 * Lists the sequences of a Final Cut Pro project or XML file, applies the chosen rules to copies
 * of the selected ones and delivers the results in one bin. readProject() comes first: it installs
 * the controller and path, then starts a worker that fills the list. process() runs
 * startProcessing() on a worker, which takes each selected sequence through processSequence() and
 * ends in sendToFCP() or processXML(), both fed by generateXMLOutput(). Controller, path, list and
 * m_leftOut are shared between threads under m_documentLock, and the getters return copies so that
 * slow work runs without it.
 */
#include "TWFCPDocProject.h"

#include "Format.h"
#include "MainThread.h"
#include "TWAppleEvents.h"
#include "TWFCPProjectController.h"
#include "TWFinderInfo.h"
#include "TWLog.h"
#include "TWXMLParser.h"

#include <QFileInfo>

namespace haverly {

using platform::XMLDocument;
using platform::XMLNode;

TWFCPDocProject::TWFCPDocProject() = default;

// Worker bodies capture this, so they must finish before the members go. Cancelling first lets a
// run stop at its next check instead of completing.
TWFCPDocProject::~TWFCPDocProject()
{
    setProcessingCancelled(true);
    waitForThreads();
}

bool TWFCPDocProject::isProjectFile(const QString &path)
{
    // Only the text after the last dot counts, so "cut.v2.FCP" passes. The Finder type is looked
    // up only when the extension does not match.
    return QFileInfo(path).suffix().toLower() == QLatin1String("fcp")
           || TWFinderInfo::fileType(path) == QByteArray("FCPF");
}

QString TWFCPDocProject::projectPath() const
{
    std::lock_guard lock(m_documentLock);
    return m_projectPath;
}

std::shared_ptr<TWFCPProjectController> TWFCPDocProject::projectController() const
{
    std::lock_guard lock(m_documentLock);
    return m_projectController;
}

SequenceList TWFCPDocProject::sequenceArray() const
{
    // The copied list still shares its TWSequence objects, so a selection made through it reaches
    // every holder, while a loop over it is unaffected by a list swap.
    std::lock_guard lock(m_documentLock);
    return m_sequenceArray;
}

// True means that listing has started, not that it has finished. For a project, the path is
// accepted here without checking that the file exists.
bool TWFCPDocProject::readProject(const QString &path, QString *errorText)
{
    if (errorText)
        errorText->clear();
    auto controller = std::make_shared<TWFCPProjectController>();
    const bool project = isProjectFile(path);
    if (project) {
        TWLog::appendLog(QStringLiteral("Loading FCP project"));
    } else {
        TWLog::appendLog(QStringLiteral("Loading XML file"));
        // Parsing runs on the calling thread before any member changes, so a failed read leaves
        // the former project in place.
        if (!controller->setXmlDocFromFilePath(path)) {
            if (errorText)
                *errorText = QFileInfo(path).isFile()
                                 ? QStringLiteral("The file is not well-formed XML, so its sequences cannot be read.")
                                 : QStringLiteral("There is no such file.");
            return false;
        }
    }
    {
        std::lock_guard lock(m_documentLock);
        m_projectController = controller;
        m_projectPath = path;
        m_sequenceArray.clear();
    }
    // Set before the worker starts, because populateSequencesForProject() picks its source by this
    // flag.
    m_isFCPProject = project;
    runOnThread([this, path] { populateSequencesForProject(path); });
    return true;
}

void TWFCPDocProject::populateSequencesForProject(const QString &path)
{
    // The local pointer keeps this controller alive for the queries below even if readProject()
    // installs another. Null means that nothing has been read yet.
    const std::shared_ptr<TWFCPProjectController> controller = projectController();
    if (!controller)
        return;
    const int majorVersion = TWAppleEvents::finalCutProMajorVersion();
    QList<XMLNode> elements;
    // A failed request to Final Cut Pro gives an empty list, not an error. The XPath steps from
    // each name back to its parent, so a sequence without a name element is skipped.
    if (isFCPProject())
        elements = TWAppleEvents::sequencesInProject(path).value_or(QList<XMLNode>());
    else
        elements = controller->nodesForQuery(QStringLiteral(".//sequence/name/.."));
    SequenceList list;
    for (const XMLNode &element : std::as_const(elements)) {
        // A project under version 7 or later yields placeholders whose XML processSequence()
        // fetches when needed. Under version 6, or from an XML file, the entry is built from the
        // element itself.
        list.append(isFCPProject() && majorVersion >= 7 ? TWSequence::sequencePlaceholderWithXML(element)
                                                        : TWSequence::sequenceWithXMLRepresentation(element));
    }
    {
        std::lock_guard lock(m_documentLock);
        m_sequenceArray = list;
    }
    // Called with the lock released: the hook waits for the main thread, which may itself need the
    // lock to read the list.
    sequenceListDidChange();
}

bool TWFCPDocProject::setSequenceSelected(qsizetype row, int selected)
{
    // A row outside the list changes nothing, but the current selection state is still returned.
    const SequenceList list = sequenceArray();
    if (row >= 0 && row < list.size())
        list.at(row)->setSelected(selected);
    return hasSelectedSequence();
}

bool TWFCPDocProject::hasSelectedSequence() const
{
    for (const std::shared_ptr<TWSequence> &sequence : sequenceArray()) {
        // Only the value 1 counts as selected, here and in the run; a 2, for instance, is treated
        // as unselected.
        if (sequence->selected() == 1)
            return true;
    }
    return false;
}

XMLNode TWFCPDocProject::nodeFromXPath(const QString &query, const XMLNode &parent)
{
    return TWXMLParser::nodeForQuery(query, parent);
}

// ---- The run -------------------------------------------------------------------------------------------------------

void TWFCPDocProject::startProgress()
{
    // Clearing the flag after the sheet opens could wipe out a cancel the user has just made.
    setProcessingCancelled(false);
    showProgress();
}

bool TWFCPDocProject::process(const RuleChoices &rules)
{
    // Testing and setting in one step keeps two callers from both starting.
    // sendToFCPInBackground() claims the same flag, so the two exclude each other.
    if (m_processing.exchange(true))
        return false;
    runOnThread([this, rules] {
        startProcessing(rules);
        // Reset before the hook, so that isProcessing() is already false when the end is reported.
        m_processing = false;
        processingDidEnd();
    });
    return true;
}

// Applies no rules: it sends the copies stored by an earlier run, or the sequence's own XML
// without one. Sequences in m_leftOut stay excluded, as only startProcessing() empties that set.
bool TWFCPDocProject::sendToFCPInBackground()
{
    if (m_processing.exchange(true))
        return false;
    runOnThread([this] {
        startProgress();
        sendToFCP();
        endProgress();
        m_processing = false;
        processingDidEnd();
    });
    return true;
}

void TWFCPDocProject::startProcessing(const RuleChoices &rules)
{
    startProgress();
    setProgressLabelText(QStringLiteral("Initializing..."));
    {
        std::lock_guard lock(m_documentLock);
        m_leftOut.clear();
    }
    for (const std::shared_ptr<TWSequence> &sequence : sequenceArray()) {
        if (processingCancelled())
            break;
        if (sequence->selected() != 1)
            continue;
        if (!processSequence(sequence, rules)) {
            std::lock_guard lock(m_documentLock);
            // The raw pointer serves only as a key for isLeftOut() and is never dereferenced.
            m_leftOut.insert(sequence.get());
        }
    }
    // A cancelled run delivers nothing, not even the sequences already finished.
    if (!processingCancelled()) {
        if (isFCPProject())
            sendToFCP();
        else
            processXML();
    }
    // The output steps may have closed the sheet before their alerts, so an endProgress() override
    // must tolerate a second call. This one covers cancelled runs.
    endProgress();
}

void TWFCPDocProject::fail(const QString &logLine, const QString &message, const QString &informativeText)
{
    // Passed as an argument, so a percent sign in a title or error text is not read as a format
    // code.
    TWLog::appendLog(QStringLiteral("%@"), logLine);
    presentAlert(message, informativeText);
}

bool TWFCPDocProject::processSequence(const std::shared_ptr<TWSequence> &sequence, const RuleChoices &rules)
{
    if (sequence->isPlaceholder()) {
        setProgressLabelText(QStringLiteral("Fetching XML from Final Cut Pro..."));
        const std::optional<QByteArray> data = TWAppleEvents::getItemXMLData(sequence->uuid(), projectPath(), true);
        if (!data || data->isEmpty()) {
            const QString reason = platform::format(
                QStringLiteral("Haverly could not get XML data for the sequence \"%@\""), sequence->title());
            fail(QStringLiteral("Unable to get XML data. ") + reason,
                 QStringLiteral("Unable to get XML data"),
                 reason + QLatin1Char('.'));
            return false;
        }
        QString error;
        const XMLDocument document = XMLDocument::fromData(*data, &error);
        if (document.isNull()) {
            fail(platform::format(QStringLiteral("Unable to load XML data - %@"), error),
                 QStringLiteral("Unable to load XML data"),
                 error);
            return false;
        }
        // In XPath, [1] applies per parent, so nested sequences can match too; first() below
        // settles on one.
        const QList<XMLNode> found = document.nodesForXPath(QStringLiteral(".//sequence[1]"), &error);
        if (found.isEmpty()) {
            fail(platform::format(QStringLiteral("Unable to load sequence data - %@"), error),
                 QStringLiteral("Unable to load sequence data"),
                 error);
            return false;
        }
        sequence->setXmlRepresentation(found.first());
        // Cleared only once the full XML is in place, so later runs skip the fetch.
        sequence->setIsPlaceholder(false);
    }

    // The run's own copy, in a document of its own: the user's sequence is never touched. It stays outside that
    // document's tree, where the rules' many moves cost no renumbering of the whole document for the next query.
    XMLDocument copy = XMLDocument::emptyDocument();
    copy.setRootElement(sequence->xmlRepresentation());
    XMLNode result = copy.rootElement();
    result.detach();
    result = renameSequence(result);
    // Read from the renamed copy, since sendToFCP() uses this identifier to open the new sequence.
    sequence->setNewUUID(TWXMLParser::uuidForNode(result));

    // Each rule works on the previous one's result, so order matters. collapseTracks alone runs
    // two steps; with collapseUncompositedClips it runs five, the last closing up tracks after
    // mergeClips(). collapseUncompositedClips alone runs none.
    const QList<std::pair<bool, std::function<XMLNode(const XMLNode &)>>> steps{
        {rules.removeDisabledVideoClips,
         [this](const XMLNode &xml) { return removeDisabledClips(xml, QStringLiteral("video")); }},
        {rules.removeDisabledAudioClips,
         [this](const XMLNode &xml) { return removeDisabledClips(xml, QStringLiteral("audio")); }},
        {rules.removeSilentAudio, [this](const XMLNode &xml) { return removeSilentAudioClips(xml); }},
        {rules.collapseTracks && rules.collapseUncompositedClips,
         [this](const XMLNode &xml) { return removeObscuredClips(xml); }},
        {rules.collapseTracks, [this](const XMLNode &xml) { return collapseTracks(xml, true); }},
        {rules.collapseTracks, [this](const XMLNode &xml) { return collapseTracks(xml, false); }},
        {rules.collapseTracks && rules.collapseUncompositedClips,
         [this](const XMLNode &xml) { return mergeClips(xml); }},
        {rules.collapseTracks && rules.collapseUncompositedClips,
         [this](const XMLNode &xml) { return collapseTracks(xml, false); }},
        {rules.collapseMultiClips, [this](const XMLNode &xml) { return collapseMulticlips(xml); }},
        {rules.removeUnusedTracks, [this](const XMLNode &xml) { return removeUnusedTracks(xml); }},
        {rules.replaceGaps, [this](const XMLNode &xml) { return replaceGapsWithSlugs(xml); }},
        {rules.removeFilters, [this](const XMLNode &xml) { return removeFilters(xml); }},
        {rules.removeMarkers, [this](const XMLNode &xml) { return removeMarkers(xml); }},
    };
    for (const auto &[ticked, rule] : steps) {
        if (!ticked)
            continue;
        result = rule(result);
        if (result.isNull())
            break; // cancelled
    }
    // After a cancel this stores a null node and still returns true; the caller notices the cancel
    // through the flag, not as a failed sequence.
    sequence->setProcessedXMLRepresentation(result);
    return true;
}

std::optional<QString> TWFCPDocProject::generateXMLOutput(bool wholeDocument) const
{
    QString output;
    if (wholeDocument)
        output = platform::format(
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE xmeml><xmeml version=\"%i\">"),
            TWAppleEvents::maximumXMEMLVersion());
    output += platform::format(
        QStringLiteral("<bin><uuid>%@</uuid><updatebehavior>add</updatebehavior><name>Haverly</name><children>"),
        TWAppleEvents::generateUUID());
    for (const std::shared_ptr<TWSequence> &sequence : sequenceArray()) {
        // Gives no output at all rather than a bin with some sequences missing.
        if (processingCancelled())
            return std::nullopt;
        if (sequence->selected() != 1 || isLeftOut(sequence))
            continue;
        const XMLNode processed = sequence->processedXMLRepresentation();
        output += processed.isNull() ? sequence->xmlRepresentation().xmlString() : processed.xmlString();
    }
    output += QStringLiteral("</children></bin>");
    if (wholeDocument)
        output += QStringLiteral("</xmeml>");
    return output;
}

bool TWFCPDocProject::isLeftOut(const std::shared_ptr<TWSequence> &sequence) const
{
    std::lock_guard lock(m_documentLock);
    return m_leftOut.contains(sequence.get());
}

void TWFCPDocProject::sendToFCP()
{
    setProgressLabelText(QStringLiteral("Sending to Final Cut Pro..."));
    const std::optional<QString> output = generateXMLOutput();
    const QString path = projectPath();
    // A cancelled output and a failed send both end in the failure branch.
    if (output && TWAppleEvents::sendXMLToFCP(*output, path)) {
        endProgress();
        presentAlert(QStringLiteral("Processing complete"),
                     QStringLiteral("A duplicate of the sequence has been added to the Haverly bin."));
        TWLog::appendLog(QStringLiteral("Data sent to FCP successfully. Opening new sequences in FCP..."));
        for (const std::shared_ptr<TWSequence> &sequence : sequenceArray()) {
            // An empty new UUID means the sequence was sent without being processed, so there is
            // no renamed copy to open.
            if (sequence->selected() == 1 && !sequence->newUUID().isEmpty() && !isLeftOut(sequence))
                TWAppleEvents::openItem(sequence->newUUID(), path, true);
        }
    } else {
        TWLog::appendLog(QStringLiteral("Could not send data to FCP"));
        presentAlert(QStringLiteral("Processing failed"), QStringLiteral("Could not send data to Final Cut Pro."));
        endProgress();
    }
    TWLog::appendLog(QStringLiteral("Processing complete"));
    // Relisting comes last because it replaces the list whose new UUIDs the loop above needs.
    populateSequencesForProject(path);
}

void TWFCPDocProject::processXML()
{
    const std::shared_ptr<TWFCPProjectController> controller = projectController();
    XMLNode children
        = controller ? nodeFromXPath(QStringLiteral("./xmeml/project/children"), controller->xmlDoc()) : XMLNode();
    if (children.isNull()) {
        TWLog::appendLog(QStringLiteral("%@. %@"), kNoProjectNodeMessage, kNoProjectNodeInformation);
        endProgress();
        presentAlert(kNoProjectNodeMessage, kNoProjectNodeInformation);
        return;
    }
    const std::optional<QString> output = generateXMLOutput(false);
    // Cancelled: no alert, and startProcessing() closes the sheet.
    if (!output)
        return;
    QString error;
    // The whole bin is parsed before the tree is touched, so a parse error leaves the user's
    // document unchanged.
    const XMLNode bin = XMLNode::elementFromText(*output, &error);
    if (bin.isNull()) {
        TWLog::appendLog(QStringLiteral("Error creating bin. %@."), error);
        endProgress();
        presentAlert(QStringLiteral("Error creating bin"), error);
        return;
    }
    children.addChild(bin);
    documentDidChange();
    endProgress();
    presentAlert(QStringLiteral("Processing complete"), QStringLiteral("Please save the XML file."));
}

// ---- Threads -------------------------------------------------------------------------------------------------------

void TWFCPDocProject::runOnThread(std::function<void()> body)
{
    // Threads that use this object must start here, since waitForThreads() covers only those in
    // m_workers.
    m_workers.run(std::move(body));
}

void TWFCPDocProject::waitForThreads()
{
    m_workers.waitForAll();
}

} // namespace haverly
