/*
 * Carries a bin tree between the property list that stores it, the list held in memory and the
 * project XML. readProject publishes a loaded controller, then loadClips indexes its clips, and
 * loadSettingsForProject passes the stored tree through filterBinArray to setDataArray. Both
 * outputs build their bins with generateXMLForObjectAndChildren, which may write new identifiers
 * into the shared items, so the tree is stored after the XML is made. The mutex guards the members
 * while they are copied or swapped, not the controller, items or XML nodes they lead to, and it is
 * not recursive, so it must be released before another method that locks it is called.
 */
#include "SorrelbyProject.h"

#include "PropertyList.h"
#include "TWAppleEvents.h"
#include "TWFCPProjectController.h"
#include "TWFinderInfo.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWProjectXMLFile.h"
#include "TWSmartBinParser.h"
#include "TWSmartRangeParser.h"
#include "TWXMLParser.h"

#include <QCryptographicHash>
#include <QFileInfo>

namespace sorrelby {

using platform::XMLDocument;
using platform::XMLNode;

namespace {

// Written by storeSettingsForProject and looked up by readSettingsFile; a changed key leaves the
// files already on disk without a tree or without their path check.
const QString kDataKey = QStringLiteral("data");
const QString kProjectPathKey = QStringLiteral("projectPath");
// Used for clip elements only; the bin text in generateXMLForObjectAndChildren spells the same
// word out, so the two must change together.
const QString kReplaceOrAdd = QStringLiteral("replaceoradd");

// Text as XML character data.
QString characterData(const QString &text)
{
    // One pass over the source text, so the ampersand of an entity just written is not escaped a
    // second time. Quotation marks stay as they are, which suits element text but not attribute
    // values.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

// The kinds that filterBinArray restores only if the project still holds a bin with their
// identifier. A regular bin is not among them because the send writes it under a fresh identifier
// that is not kept on the item, so its stored one need not appear in the project.
bool hasIdentifierKind(const BinItemPtr &item)
{
    return item->kind() == TWBinItem::Kind::BinRangeItem || item->kind() == TWBinItem::Kind::SmartBin
           || item->kind() == TWBinItem::Kind::SmartRangeItem;
}

// The tree stored in one settings file, when the file is there, reads, and belongs to the project (it records the
// project's path, or, for a file of the older name, records none).
std::optional<BinItemList> readSettingsFile(const QString &file, const QString &projectPath)
{
    if (!QFileInfo(file).isFile())
        return std::nullopt;
    QString error;
    const std::optional<QVariant> list = platform::PropertyList::readFile(file, &error);
    // A property list that reads well but has something other than a dictionary at the top is
    // refused like an unreadable one.
    if (!list || list->userType() != QMetaType::QVariantMap) {
        TWLog::appendLog(QStringLiteral("Unable to read the settings file %@: %@"), file, error);
        return std::nullopt;
    }
    const QVariantMap settings = list->toMap();
    const QVariant recorded = settings.value(kProjectPathKey);
    // Two projects called Show.fcp in different folders share one file name of the older kind; the
    // recorded path keeps one from taking the other's bins. The comparison is exact, so the caller
    // must pass the absolute path, the form in which it was recorded.
    if (recorded.isValid() && recorded.toString() != projectPath)
        return std::nullopt;
    const std::optional<BinItemList> tree = unarchiveBinTree(settings.value(kDataKey).toByteArray(), &error);
    if (!tree)
        TWLog::appendLog(QStringLiteral("Unable to read the bins of %@: %@"), file, error);
    return tree;
}

} // namespace

SorrelbyProject::SorrelbyProject() = default;
SorrelbyProject::~SorrelbyProject() = default;

bool SorrelbyProject::isProjectFile(const QString &path)
{
    // The suffix is what follows the last dot, so "Show.v2.FCP" counts as a project; the Finder
    // type is looked up only when the suffix does not match.
    return QFileInfo(path).suffix().toLower() == QLatin1String("fcp")
           || TWFinderInfo::fileType(path) == QByteArray("FCPF");
}

QString SorrelbyProject::projectPath() const
{
    std::lock_guard lock(m_mutex);
    return m_projectPath;
}

// The caller gets its own shared pointer, which keeps this controller alive even if another
// project is read meanwhile. The lock covers the pointer alone, not work done on the XML through
// it.
std::shared_ptr<TWFCPProjectController> SorrelbyProject::mediaController() const
{
    std::lock_guard lock(m_mutex);
    return m_mediaController;
}

std::shared_ptr<ClipSource> SorrelbyProject::clipSource() const
{
    std::lock_guard lock(m_mutex);
    return m_clipSource;
}

// The list is a copy but its items are shared with the tree, so an identifier set on an item while
// the XML is generated is still there when the tree is stored.
BinItemList SorrelbyProject::dataArray() const
{
    std::lock_guard lock(m_mutex);
    return m_dataArray;
}

void SorrelbyProject::setDataArray(const BinItemList &items)
{
    {
        // The inner scope releases the lock before the hook runs; an override that calls
        // dataArray() would otherwise wait forever on a mutex its own thread holds.
        std::lock_guard lock(m_mutex);
        m_dataArray = items;
    }
    dataArrayDidChange();
}

// ---- Opening -------------------------------------------------------------------------------------------------------

SorrelbyProject::ReadResult SorrelbyProject::readProject(const QString &path, QString *errorText)
{
    if (errorText)
        errorText->clear();
    // Filled as a local and published only once loading has succeeded, so a Failed or Incompatible
    // result leaves the project read before, and its tree, untouched.
    auto controller = std::make_shared<TWFCPProjectController>();
    const bool project = isProjectFile(path);
    if (project) {
        TWLog::appendLog(QStringLiteral("Is FCP project"));
        if (!controller->loadXMLFromFCP(path)) {
            if (errorText)
                *errorText = QStringLiteral("Final Cut Pro could not give the project's XML.");
            return ReadResult::Failed;
        }
    } else {
        TWLog::appendLog(QStringLiteral("Is XML file"));
        if (!controller->setXmlDocFromFilePath(path)) {
            if (errorText)
                *errorText = QFileInfo(path).isFile()
                                 ? QStringLiteral("The file is not well-formed XML, so its clips cannot be read.")
                                 : QStringLiteral("There is no such file.");
            return ReadResult::Failed;
        }
        // Only the first child of the root decides: a sequence further down does not make the file
        // Incompatible, and neither does a root without children. Projects loaded through Final
        // Cut Pro skip this test.
        const XMLNode root = controller->xmlDoc().rootElement();
        if (root.childCount() > 0 && root.childAtIndex(0).name() == QLatin1String("sequence"))
            return ReadResult::Incompatible;
    }
    {
        // The tree is emptied here without a call to dataArrayDidChange(); the hook comes from
        // setDataArray at the end of loadSettingsForProject, which runs for an empty result too.
        // The scope must close before loadClips, which locks the mutex again.
        std::lock_guard lock(m_mutex);
        m_mediaController = controller;
        m_clipSource = std::make_shared<ClipSource>(controller);
        m_projectPath = path;
        m_isFCPProject = project;
        m_dataArray.clear();
    }
    // The clips go first because restoring the tree refills smart bins and smart ranges through
    // the clip source built on this controller.
    loadClips();
    loadSettingsForProject(path);
    return ReadResult::Loaded;
}

void SorrelbyProject::loadClips()
{
    const std::shared_ptr<TWFCPProjectController> controller = mediaController();
    // Matches clips at every depth, including copies that sit inside bins, so one identifier can
    // turn up several times in this list.
    const QList<XMLNode> clips = controller->nodesForQuery(QStringLiteral(".//clip"));
    controller->setClips(clips);
    QHash<QString, XMLNode> masters;
    int unknown = 0;
    for (const XMLNode &pathURL : controller->nodesForQuery(QStringLiteral(".//pathurl"))) {
        // Two steps up from the path URL is the element around its file, and that element's master
        // clip identifier is the key. When several path URLs share a key, the last one met stays.
        QString key = TWXMLParser::stringValueForQuery(QStringLiteral("./../../masterclipid"), pathURL);
        // Numbered keys, Unknown1, Unknown2 and so on, keep path URLs without a master clip from
        // replacing one another in the map.
        if (key.isNull())
            key = QStringLiteral("Unknown%1").arg(++unknown);
        masters.insert(key, pathURL);
    }
    controller->setMasterClipPaths(masters);
    QHash<QString, XMLNode> byUUID;
    for (const XMLNode &clip : clips) {
        // The smart bin parser reads identifiers with this same call, so the identifier on a media
        // item it makes leads clipXML back to the clip element. Of several copies the first one
        // met is kept, and clips without an identifier are left out.
        const QString uuid = TWXMLParser::uuidForNode(clip, true);
        if (!uuid.isEmpty() && !byUUID.contains(uuid))
            byUUID.insert(uuid, clip);
    }
    // The map is built unlocked and only swapped in under the lock, since mediaController() above
    // needs the mutex too.
    std::lock_guard lock(m_mutex);
    m_clipsByUUID = byUUID;
}

// ---- The settings file ---------------------------------------------------------------------------------------------

QString SorrelbyProject::settingsFolder()
{
    return TWLocalPaths::appSupportDirectory(true) + QStringLiteral("/Tarnwell/Corvina/Sorrelby/Project Settings");
}

QString SorrelbyProject::settingsPathForProject(const QString &projectPath)
{
    // Made absolute first, so a relative and a full spelling of one path lead to the same file.
    const QString absolute = QFileInfo(projectPath).absoluteFilePath();
    const QByteArray digest = QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha256).toHex();
    // The first 16 hex digits are 64 bits of the digest, enough to tell apart projects of the same
    // name: Show.fcp gives "Show.fcp-", those digits, then ".plist". A project moved to another
    // folder gets another digest, and so another settings file.
    return settingsFolder() + QLatin1Char('/') + QFileInfo(absolute).fileName() + QLatin1Char('-')
           + QString::fromLatin1(digest.left(16)) + QStringLiteral(".plist");
}

QString SorrelbyProject::legacySettingsPathForProject(const QString &projectPath)
{
    return settingsFolder() + QLatin1Char('/') + QFileInfo(projectPath).fileName() + QStringLiteral(".plist");
}

// When the stored tree has items, a project must already have been read, because the media
// controller and the clip source are then used without a null check.
void SorrelbyProject::loadSettingsForProject(const QString &projectPath)
{
    const QString absolute = QFileInfo(projectPath).absoluteFilePath();
    std::optional<BinItemList> stored = readSettingsFile(settingsPathForProject(absolute), absolute);
    // The older file is also tried when the newer one exists but cannot be read or names another
    // project. A newer file that holds an empty tree counts as an answer and ends the search.
    if (!stored)
        stored = readSettingsFile(legacySettingsPathForProject(absolute), absolute);
    BinItemList restored;
    if (stored && !stored->isEmpty()) {
        const std::shared_ptr<TWFCPProjectController> controller = mediaController();
        // Takes the first identifier of each bin at any depth, so a stored bin is still recognised
        // after it was moved into another bin.
        const QStringList uuids = controller->stringValuesForQuery(QStringLiteral(".//bin/uuid[1]"));
        TWLog::appendLog(QStringLiteral("bin uuids: %@"), uuids.join(QStringLiteral(", ")));
        TWLog::appendLog(QStringLiteral("binarray count: %i"), int(stored->size()));
        restored = filterBinArray(*stored, QSet<QString>(uuids.cbegin(), uuids.cend()));
        // filterBinArray sets the parent of children only; the top-level items are made parentless
        // here.
        for (const BinItemPtr &item : std::as_const(restored))
            item->setParent(nullptr);
    }
    // Runs with an empty list as well, so a tree from before never outlives the call and the hook
    // always fires.
    setDataArray(restored);
}

// Works on the given items in place: each kept item has its child list replaced, and the returned
// list shares the items with the one passed in. Regular bins recurse, so the same rules hold at
// every depth.
BinItemList SorrelbyProject::filterBinArray(const BinItemList &items, const QSet<QString> &uuids)
{
    const std::shared_ptr<ClipSource> clips = clipSource();
    BinItemList kept;
    for (const BinItemPtr &item : items) {
        // A bin deleted in the project does not come back. Dropping an item drops everything
        // stored beneath it, even descendants whose identifiers are still present.
        if (hasIdentifierKind(item) && (item->uuid().isEmpty() || !uuids.contains(item->uuid())))
            continue;
        BinItemList children;
        switch (item->kind()) {
        case TWBinItem::Kind::RegularBin:
            children = filterBinArray(item->children(), uuids);
            break;
        // Stored clips are ignored and the filters run again on the current ones. A smart bin that
        // now matches nothing stays as an empty bin, unlike a smart range item.
        case TWBinItem::Kind::SmartBin: {
            const auto &bin = static_cast<const TWSmartBin &>(*item);
            children
                = TWSmartBinParser::arrayFromFilterArray(bin.filterArray(), bin.binName(), bin.matchType(), *clips);
            break;
        }
        case TWBinItem::Kind::SmartRangeItem:
            children = TWSmartRangeParser::arrayForCriteria(
                static_cast<const TWSmartRangeItem &>(*item).criteria(), item->binName(), *clips);
            // The continue leaves the switch and goes on to the next item, so a smart range item
            // without clips is not kept.
            if (children.isEmpty())
                continue;
            break;
        // Bin range items end up here with no children, and setChildren below then clears whatever
        // was stored under them.
        default:
            break;
        }
        for (const BinItemPtr &child : std::as_const(children))
            child->setParent(item);
        item->setChildren(children);
        kept.append(item);
    }
    return kept;
}

bool SorrelbyProject::storeSettingsForProject(const QString &projectPath, QString *errorText) const
{
    const QString absolute = QFileInfo(projectPath).absoluteFilePath();
    const BinItemList tree = dataArray();
    // Archived before the file is touched, so a tree that cannot be archived leaves the earlier
    // settings file as it was.
    const std::optional<QByteArray> archive = archiveBinTree(tree, errorText);
    TWLog::appendLog(QStringLiteral("output data: %i top-level items"), int(tree.size()));
    if (!archive)
        return false;
    // Records the same absolute path that loadSettingsForProject compares with; a relative one
    // here would make the file look like another project's.
    const QVariantMap settings{{kDataKey, *archive}, {kProjectPathKey, absolute}};
    return platform::PropertyList::writeFile(settings, settingsPathForProject(absolute), errorText, true);
}

// ---- The output ----------------------------------------------------------------------------------------------------

void SorrelbyProject::setUpdateBehavior(XMLNode &clip)
{
    XMLNode behaviour = TWXMLParser::nodeForQuery(QStringLiteral("./updatebehavior"), clip);
    // An existing element is overwritten instead of joined by a second one, so calling this
    // repeatedly for one clip leaves a single update behaviour.
    if (behaviour.isNull()) {
        XMLDocument document = mediaController()->xmlDoc();
        clip.addChild(document.createElement(QStringLiteral("updatebehavior"), kReplaceOrAdd));
    } else {
        behaviour.setStringValue(kReplaceOrAdd);
    }
}

QString SorrelbyProject::clipXML(const QString &uuid)
{
    XMLNode clip;
    {
        // Only the lookup is locked: setUpdateBehavior calls mediaController(), which takes the
        // same mutex and would deadlock inside this scope.
        std::lock_guard lock(m_mutex);
        clip = m_clipsByUUID.value(uuid);
    }
    // An empty or unknown identifier finds a null node and gives empty text, so the caller simply
    // leaves that clip out of the bin.
    if (clip.isNull())
        return {};
    setUpdateBehavior(clip);
    return clip.xmlString();
}

QString SorrelbyProject::generateXMLForObjectAndChildren(const BinItemPtr &item, bool keepRegularBinIdentifier)
{
    // Two sends of one regular bin carry two different identifiers, while a smart bin carries the
    // same one both times. An identifier given to an empty item goes into the shared tree, so the
    // settings stored afterwards contain it and filterBinArray can match it when the project is
    // next opened.
    QString uuid = item->uuid();
    if (item->kind() == TWBinItem::Kind::RegularBin && !keepRegularBinIdentifier) {
        uuid = TWAppleEvents::generateUUID();
    } else if (uuid.isEmpty()) {
        uuid = TWAppleEvents::generateUUID();
        item->setUuid(uuid);
    }
    // Names and identifiers go through characterData because this text is parsed as XML later; a
    // bare ampersand in a bin name would spoil the whole element.
    QString xml = QStringLiteral("<bin><uuid>") + characterData(uuid)
                  + QStringLiteral("</uuid><updatebehavior>replaceoradd</updatebehavior><name>")
                  + characterData(item->binName()) + QStringLiteral("</name><children>");
    switch (item->kind()) {
    case TWBinItem::Kind::RegularBin:
        for (const BinItemPtr &child : item->children())
            xml += generateXMLForObjectAndChildren(child, keepRegularBinIdentifier);
        break;
    // Children are not written as bins here: each media item becomes the project's own clip
    // element, and children of other kinds are skipped.
    case TWBinItem::Kind::SmartBin:
    case TWBinItem::Kind::SmartRangeItem:
        for (const BinItemPtr &child : item->children()) {
            if (child->kind() == TWBinItem::Kind::MediaItem)
                xml += clipXML(child->uuid());
        }
        break;
    // A bin range item is written as a bin with an empty children element.
    default:
        break;
    }
    return xml + QStringLiteral("</children></bin>");
}

QString SorrelbyProject::generateXMLOutput()
{
    // The version is filled in before any bin text is appended, so a bin named "Take %1" is not
    // mistaken for a placeholder.
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE xmeml><xmeml version=\"%1\">")
                      .arg(TWAppleEvents::maximumXMEMLVersion());
    for (const BinItemPtr &item : dataArray())
        xml += generateXMLForObjectAndChildren(item);
    return xml + QStringLiteral("</xmeml>");
}

void SorrelbyProject::removeXMLElementAndChildren(const BinItemPtr &item)
{
    // Without an identifier there is no bin to look up.
    if (item->uuid().isEmpty())
        return;
    const std::shared_ptr<TWFCPProjectController> controller = mediaController();
    // A file edited elsewhere may hold the bin more than once; every copy goes.
    for (XMLNode bin = controller->nodeWithUUID(item->uuid(), QStringLiteral("bin")); !bin.isNull();
         bin = controller->nodeWithUUID(item->uuid(), QStringLiteral("bin"))) {
        TWLog::appendLog(QStringLiteral("bin: %@"), item->binName());
        // Detaching takes the bin out together with all it contains, and it is what ends the loop:
        // the next lookup must no longer find this one.
        bin.detach();
    }
}

// The order matters. The new bins are built first, while the clips they copy are still attached,
// as some of those may lie inside the old bins. The old bins go next, and only then are the new
// ones added, since they bear the same identifiers and the removal would take them too.
void SorrelbyProject::addBinsToXML()
{
    TWLog::appendLog(QStringLiteral("Adding bins to XML..."));
    const BinItemList tree = dataArray();
    QList<XMLNode> bins;
    for (const BinItemPtr &item : tree) {
        QString error;
        // Regular bins keep their identifiers here, which lets the next save find and replace
        // them.
        const XMLNode bin = XMLNode::elementFromText(generateXMLForObjectAndChildren(item, true), &error);
        if (bin.isNull())
            TWLog::appendLog(QStringLiteral("Error creating bin: %@"), error);
        else
            bins.append(bin);
    }
    // The bins written by an earlier save go; an identifier given just now finds none.
    for (const BinItemPtr &item : tree)
        removeXMLElementAndChildren(item);
    XMLNode children = mediaController()->firstNodeForQuery(QStringLiteral("./xmeml[1]/project[1]/children[1]"));
    if (children.isNull())
        return;
    for (const XMLNode &bin : std::as_const(bins))
        children.addChild(bin);
}

bool SorrelbyProject::sendToFCPOnThread()
{
    TWLog::appendLog(QStringLiteral("Sending to Final Cut Pro..."));
    updateProgressLabel(QStringLiteral("Generating bin list..."));
    startProgress();
    // Generated before the tree is stored, so identifiers given during generation reach the
    // settings file.
    const QString xml = generateXMLOutput();
    TWLog::appendLog(QStringLiteral("Output: %@"), xml);
    updateProgressLabel(QStringLiteral("Sending to Final Cut Pro..."));
    const QString path = projectPath();
    const bool sent = TWAppleEvents::sendXMLToFCP(xml, path);
    updateProgressLabel(QStringLiteral("Finishing..."));
    // Without a project path there is no settings file to name. A failure to store is logged only,
    // since the bins have already arrived, and the send still counts as done.
    if (sent && !path.isEmpty()) {
        QString error;
        if (!storeSettingsForProject(path, &error))
            TWLog::appendLog(QStringLiteral("Unable to store the bins of %@: %@"), path, error);
    }
    // Ends the progress before any alert, and on success and failure alike, because the sheet
    // covers the window.
    endProgress();
    if (!sent) {
        presentAlert(kSendFailedMessage,
                     QStringLiteral("Final Cut Pro did not take the bins. Make sure it is running with the project "
                                    "open, then send again."));
        return false;
    }
    documentWasSent();
    return true;
}

bool SorrelbyProject::writeXMLToURL(const QString &path, QString *errorText)
{
    updateProgressLabel(QStringLiteral("Generating bin list..."));
    startProgress();
    // Changes the held XML even if the write then fails; a second try replaces these bins instead
    // of doubling them, as their identifiers were kept.
    addBinsToXML();
    updateProgressLabel(QStringLiteral("Writing file..."));
    QString error;
    // The tree is stored below under the written file's path, not projectPath(), so that opening
    // this new file finds it.
    const bool written = TWProjectXMLFile::writeToURL(
        mediaController()->xmlDoc(), path, TWProjectXMLFile::Kind::FinalCutProXML, &error);
    // The file now holds the bins: reopened, it restores this tree, and a later save replaces them again.
    if (written && !storeSettingsForProject(path, &error))
        TWLog::appendLog(QStringLiteral("Unable to store the bins of %@: %@"), path, error);
    endProgress();
    // Only a failed write reaches the user and errorText; when just the storing failed, error
    // holds that reason but the save still reports true.
    if (!written) {
        presentAlert(kWriteFailedMessage, error);
        if (errorText)
            *errorText = error;
    }
    return written;
}

} // namespace sorrelby
