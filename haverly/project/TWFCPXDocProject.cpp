/*
 * Opens a one-project FCPXML file and strips its filters and markers on a worker thread. Opening
 * keeps only the path; a run parses that path again, passes its own tree through the chosen rules
 * and publishes the result under the lock. A rule answers a null document when cancelled, which
 * ends the run without touching the content an earlier run left. Saving writes whatever content
 * was last published.
 */
#include "TWFCPXDocProject.h"

#include "Format.h"
#include "TWLog.h"
#include "TWProjectXMLFile.h"

namespace haverly {

using platform::XMLDocument;
using platform::XMLNode;

namespace {

const QString kProjectQuery = QStringLiteral("./fcpxml[1]/project[1]");

} // namespace

// The worker's lambda holds this object's address, so the destructor has to wait for it.
// Cancelling first lets a rule stop at its next filter or marker instead of going through them
// all.
TWFCPXDocProject::~TWFCPXDocProject()
{
    setProcessingCancelled(true);
    m_workers.waitForAll();
}

bool TWFCPXDocProject::readProject(const QString &path, QString *errorText)
{
    const XMLDocument document = XMLDocument::fromFile(path, errorText);
    if (document.isNull())
        return false;
    if (document.nodesForXPath(kProjectQuery).isEmpty()) {
        if (errorText)
            *errorText = kInvalidProjectMessage + QStringLiteral(". ") + kInvalidProjectInformation;
        return false;
    }
    // Reached only after both checks pass, so a failed read keeps the earlier path and content. A
    // new path drops the old result, which belonged to another file.
    std::lock_guard lock(m_lock);
    m_path = path;
    m_xmlDoc = XMLDocument();
    return true;
}

QString TWFCPXDocProject::projectPath() const
{
    std::lock_guard lock(m_lock);
    return m_path;
}

XMLDocument TWFCPXDocProject::xmlDoc() const
{
    std::lock_guard lock(m_lock);
    return m_xmlDoc;
}

bool TWFCPXDocProject::process(bool removeFilters, bool removeMarkers)
{
    // The exchange tests and sets the flag in one step, so of two simultaneous calls only one
    // starts a run.
    if (m_processing.exchange(true))
        return false;
    m_workers.run([this, removeFilters, removeMarkers] {
        startProcessing(removeFilters, removeMarkers);
        // Cleared before the hook, so that processingDidEnd() already sees isProcessing() as
        // false.
        m_processing = false;
        processingDidEnd();
    });
    return true;
}

void TWFCPXDocProject::startProcessing(bool filters, bool markers)
{
    setProcessingCancelled(false);
    showProgress();
    setProgressLabelText(QStringLiteral("Initializing..."));
    QString error;
    XMLDocument document = XMLDocument::fromFile(projectPath(), &error);
    if (document.isNull()) {
        TWLog::appendLog(QStringLiteral("Unable to load XML data - %@"), error);
        endProgress();
        presentAlert(QStringLiteral("Unable to load XML data"), error);
        return;
    }
    if (filters)
        document = removeFilters(document);
    if (markers && !document.isNull())
        document = removeMarkers(document);
    endProgress();
    // The flag is tested as well as the document, because a cancel after the last element leaves a
    // complete tree that must still be discarded.
    if (processingCancelled() || document.isNull())
        return;
    {
        std::lock_guard lock(m_lock);
        m_xmlDoc = document;
    }
    documentDidChange();
    TWLog::appendLog(QStringLiteral("Processing complete"));
    presentAlert(QStringLiteral("Processing complete"), QStringLiteral("Please save the XML file."));
}

XMLDocument TWFCPXDocProject::removeFilters(const XMLDocument &document)
{
    setProgressLabelText(QStringLiteral("Removing filters..."));
    const QList<XMLNode> effects = document.nodesForXPath(kProjectQuery + QStringLiteral("/resources[1]/effect[@ref]"));
    for (XMLNode filter : document.nodesForXPath(kProjectQuery + QStringLiteral("/sequence[1]//filter"))) {
        if (processingCancelled())
            return XMLDocument();
        const XMLNode ref = filter.attributeForName(QStringLiteral("ref"));
        if (!ref.isNull()) {
            // The effect whose own "ref" equals the filter's, compared here rather than written into a query.
            for (XMLNode effect : effects) {
                // The effects were listed once before the loop, so those already detached are
                // still in the list and are recognised by their missing parent. With two filters
                // of ref "r2" and one such effect, the first filter removes the effect and the
                // second finds none left and is only detached itself.
                if (effect.parent().isNull()
                    || effect.attributeForName(QStringLiteral("ref")).stringValue() != ref.stringValue())
                    continue;
                effect.detach();
                break;
            }
        }
        filter.detach();
    }
    return document;
}

XMLDocument TWFCPXDocProject::removeMarkers(const XMLDocument &document)
{
    setProgressLabelText(QStringLiteral("Removing markers..."));
    // The matches are collected before the loop starts, so detaching one does not disturb the
    // walk.
    for (XMLNode marker : document.nodesForXPath(kProjectQuery + QStringLiteral("/sequence[1]//marker"))) {
        if (processingCancelled())
            return XMLDocument();
        marker.detach();
    }
    return document;
}

bool TWFCPXDocProject::writeToURL(const QString &path, QString *errorText) const
{
    const XMLDocument document = xmlDoc();
    if (document.isNull()) {
        if (errorText)
            *errorText = QStringLiteral("There is nothing to save yet: process the document first.");
        return false;
    }
    return TWProjectXMLFile::writeToURL(document, path, TWProjectXMLFile::Kind::FinalCutProX, errorText);
}

} // namespace haverly
