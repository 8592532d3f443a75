// Encoding batches: the cluster's batches from its monitor programs (or, when they do not answer, from the batch
// history), tracked from running to finished or failed, each told once.
#include "TolvaneHelperController.h"

#include "DistributedNotificationCenter.h"
#include "MainThread.h"
#include "PropertyList.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWTaskEx.h"
#include "Workspace.h"
#include "XMLTree.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace tolvanehelper {

namespace {

// This name heads the list of clusters asked, so one query runs even when neither cluster tool
// lists anything. It goes to the monitors as it stands, without the " Cluster" suffix that listed
// names are given.
const QString kThisComputer = QStringLiteral("This Computer");
const QString kClusterSuffix = QStringLiteral(" Cluster");
const QString kCompressorIdentifier = QStringLiteral("com.apple.Compressor");
const QString kBatchMonitorIdentifier = QStringLiteral("com.apple.BatchMonitor");
const QString kCompressorClusterTool
    = QStringLiteral("/Contents/PlugIns/Compressor/CompressorKit.bundle/Contents/Frameworks/Qmaster.framework/"
                     "Resources/qmasterprefs");
const QString kShareMonitor = QStringLiteral(
    "/Contents/PlugIns/Compressor/CompressorKit.bundle/Contents/EmbeddedApps/Share Monitor.app/Contents/MacOS/"
    "Share Monitor");
const QString kServicesFile = QStringLiteral("/Apple Qmaster/qmasterservices.plist");
const QString kJobController = QStringLiteral("jobcontroller:com.apple.qmaster.cluster.admin");
constexpr double kClusterToolTimeout = 15.0;
constexpr double kMonitorTimeout = 10.0;
// An answer of 1 to 10 bytes is taken as a timeout, and the batches are then read from the
// history. An answer of 0 bytes is caught earlier and yields an empty result without a look at the
// history.
constexpr int kTimedOutBytes = 10;
// A history file changed 2000 ms ago or less is skipped, so that a file still being written is not
// read half done. It is looked at again by a later pass that has to use the history.
constexpr qint64 kHistorySettleMs = 2000;
constexpr qint64 kNoticeSpacingMs = 1000;

QStringList monitorArguments(const QString &cluster)
{
    return {QStringLiteral("-clustername"),
            cluster,
            QStringLiteral("-query"),
            QStringLiteral("0.3"),
            QStringLiteral("-timeout"),
            QStringLiteral("0.3")};
}

// Every named attribute with a value, name → text.
QVariantMap attributesOf(const platform::XMLNode &element)
{
    QVariantMap attributes;
    for (const platform::XMLNode &attribute : element.attributes()) {
        const QString value = attribute.stringValue();
        if (!attribute.name().isEmpty() && !value.isEmpty())
            attributes.insert(attribute.name(), value);
    }
    return attributes;
}

// The "batchStatus" elements of a monitor's answer, read leniently and never from the network; none, logged, when
// the answer is no XML or cannot be queried.
std::optional<QList<platform::XMLNode>> batchElements(const QByteArray &data)
{
    QString error;
    const platform::XMLDocument document
        = platform::XMLDocument::fromData(data, &error, platform::XMLDocument::Parsing::Lenient);
    if (document.isNull()) {
        TWLog::appendLog(QStringLiteral("Error loading XML document: %@"), error);
        return std::nullopt;
    }
    const QList<platform::XMLNode> elements = document.nodesForXPath(QStringLiteral(".//batchStatus"), &error);
    if (!error.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Unable to get batches - %@"), error);
        return std::nullopt;
    }
    // No match is not an error here: the empty list goes back to the caller, which can tell "no
    // batches" from "no readable answer" (nullopt).
    if (elements.isEmpty())
        TWLog::appendLog(QStringLiteral("No batches found in data: %@"), document.xmlString());
    return elements;
}

// "Error" and "Failed" count anywhere in the text, with that capital letter, while "Cancelled"
// must be the whole status. A status that is neither a failure nor "Successful", an empty one
// included, is treated by runQmasterPass as a batch still running.
bool isFailure(const QString &status)
{
    return status.contains(QStringLiteral("Error")) || status.contains(QStringLiteral("Failed"))
           || status == QStringLiteral("Cancelled");
}

// "Storage" of the job controller's user settings in a cluster services file; found is set once the file and the
// two outer entries were there.
QString servicesStorage(const QString &file, bool *found)
{
    *found = false;
    const std::optional<QVariant> services = platform::PropertyList::readFile(file);
    if (!services || services->typeId() != QMetaType::QVariantMap)
        return {};
    const QVariant controller = services->toMap().value(kJobController);
    if (controller.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariant prefs = controller.toMap().value(QStringLiteral("UserPrefs"));
    if (prefs.typeId() != QMetaType::QVariantMap)
        return {};
    *found = true;
    // found is already true at this point, so a missing or non-text "Storage" gives an empty path
    // with found set. storagePath then falls back to its default and may keep it.
    const QVariant storage = prefs.toMap().value(QStringLiteral("Storage"));
    return storage.typeId() == QMetaType::QString ? storage.toString() : QString();
}

} // namespace

void AppController::startCompressorWatcher()
{
    // Observers from an earlier call go first. setup() runs this again after a settings change,
    // and without the removal a notice would reach qmasterAdUpdate once per registration.
    stopObservingClusterNotices();
    platform::DistributedNotificationCenter &center = platform::DistributedNotificationCenter::defaultCenter();
    for (const QString &name : {kQmasterNotification, kQmasterNotification2}) {
        QString why;
        const std::uint64_t token = center.addObserver(
            name,
            QString(),
            [this](const platform::DistributedNotification &notice) { qmasterAdUpdate(notice); },
            &why);
        // A token of 0 means that the registration failed. It is logged and not stored, so the
        // list holds just tokens that can be handed to removeObserver, and the other notice name
        // is still tried.
        if (token != 0)
            m_qmasterObservers.push_back(token);
        else
            TWLog::appendLog(QStringLiteral("Unable to observe %@: %@"), name, why);
    }
    // The first pass does not wait for a notice: batches already running now get tracked, which is
    // the condition for their end being told later. It runs on the calling thread and returns
    // after the monitor programs have answered, unless another pass is already under way.
    processQmaster();
    TWFSEvents *events = TWFSEvents::sharedController();
    events->setDelegate(this);
    events->addWatchPaths({qmasterSpoolPath(),
                           qmaster4SpoolPath(),
                           QStringLiteral("/Users/Shared/Library/Application Support/Apple Qmaster/Storage")},
                          kStreamLatencySeconds);
}

// Called before observing anew, when the watch is switched off and on destruction. Clearing the
// list makes a second call harmless, since there is nothing left to remove.
void AppController::stopObservingClusterNotices()
{
    for (const std::uint64_t token : m_qmasterObservers)
        platform::DistributedNotificationCenter::defaultCenter().removeObserver(token);
    m_qmasterObservers.clear();
}

void AppController::qmasterAdUpdate(const platform::DistributedNotification &notice)
{
    const QDateTime now = m_env.now();
    {
        const std::lock_guard lock(m_batchMutex);
        // Notices closer than 1000 ms to the last handled one are dropped: after one handled at 0
        // ms, one at 400 ms is ignored and one at 1000 ms goes through. Dropped notices do not
        // move the time, so a steady stream of them cannot hold off passes for good.
        if (m_lastQmasterUpdate.isValid() && m_lastQmasterUpdate.msecsTo(now) < kNoticeSpacingMs)
            return;
    }
    const QVariant advertisement = notice.userInfo.value(QStringLiteral("advertisement"));
    // The advertisement may come as raw bytes or as text; both become bytes for the XML parser. A
    // missing entry becomes empty data.
    const QByteArray data = advertisement.typeId() == QMetaType::QByteArray ? advertisement.toByteArray()
                                                                            : advertisement.toString().toUtf8();
    QString error;
    const platform::XMLDocument document
        = platform::XMLDocument::fromData(data, &error, platform::XMLDocument::Parsing::Lenient);
    // Leaving here keeps m_lastQmasterUpdate as it was, so an unreadable notice does not cause the
    // next good one to be dropped by the spacing rule.
    if (document.isNull()) {
        TWLog::appendLog(QStringLiteral("Error loading XML document: %@"), error);
        return;
    }
    // Just an advertisement with more than two characters of text starts a pass. A shorter one
    // still counts for the spacing, because the time is stored below in both cases.
    if (document.rootElement().stringValue().size() > 2) {
        reapPassThreads();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        // The pass waits for external programs, so it gets a thread of its own and the notice
        // handler returns at once. The flag is shared by the thread and the list entry and is set
        // as the last step, which tells reapPassThreads that a join will not have to wait for the
        // pass. The destructor joins whatever is left, as the thread uses this object.
        m_passThreads.push_back({std::thread([this, ended] {
                                     processQmaster();
                                     ended->store(true);
                                 }),
                                 ended});
    }
    const std::lock_guard lock(m_batchMutex);
    m_lastQmasterUpdate = now;
}

void AppController::reapPassThreads()
{
    for (auto it = m_passThreads.begin(); it != m_passThreads.end();) {
        if (it->ended->load()) {
            // The thread must be joined before its entry is erased: destroying a std::thread that
            // is still joinable ends the program. Entries whose flag is not set yet stay for the
            // next call or for the destructor.
            it->thread.join();
            it = m_passThreads.erase(it);
        } else {
            ++it;
        }
    }
}

// Lets one pass run at a time and folds requests made meanwhile into one more pass. If three calls
// arrive during a pass, each sets m_passAgain and returns without waiting, and the running caller
// does a single extra pass for all three. Callers may be on the main thread (timer, set-up) or on
// a pass thread.
void AppController::processQmaster()
{
    {
        const std::lock_guard lock(m_batchMutex);
        if (m_passRunning) {
            m_passAgain = true;
            return;
        }
        m_passRunning = true;
    }
    for (;;) {
        runQmasterPass();
        // The test of m_passAgain and the clearing of m_passRunning happen under one lock. A
        // request therefore either is seen here or finds no pass running and starts its own; with
        // two separate locks it could fall in between and be lost.
        const std::lock_guard lock(m_batchMutex);
        if (!m_passAgain) {
            m_passRunning = false;
            break;
        }
        m_passAgain = false;
    }
}

// Compares what the monitors report with the batches known to be running. Say batch 7 is
// "Processing" in the first pass: it is tracked. In the second it is "Successful": it is removed
// and told. In the third it is still listed as "Successful", but is no longer tracked, so nothing
// is told. A tracked batch that no monitor mentions stays tracked.
void AppController::runQmasterPass()
{
    QStringList tracked = currentBatches();
    QList<Tell> tells;
    const QMap<QString, QVariantMap> clusters = qmasterBatches();
    for (auto cluster = clusters.cbegin(); cluster != clusters.cend(); ++cluster) {
        for (auto batch = cluster->cbegin(); batch != cluster->cend(); ++batch) {
            QVariantMap record = batch->toMap();
            const QString status = record.value(QStringLiteral("status")).toString();
            record.insert(QStringLiteral("type"), QStringLiteral("qmaster"));
            if (status == QStringLiteral("Successful") || isFailure(status)) {
                // The removal doubles as the test. A count of 0 means that the batch was told
                // before or was never seen running, such as old finished batches found at the
                // first pass, and it is passed over in silence.
                if (tracked.removeAll(batch.key()) > 0) {
                    setCurrentBatches(tracked);
                    tells.append({status == QStringLiteral("Successful"), record});
                }
            } else if (!tracked.contains(batch.key())) {
                tracked << batch.key();
            }
        }
    }
    setCurrentBatches(tracked);
    // The tells wait until the new tracked list is stored, so whatever they set off sees the
    // finished state. On a pass thread they are queued to this object's thread with a copy of the
    // record, since the local list is gone by the time they run.
    for (const Tell &tell : tells) {
        if (platform::MainThread::isMainThread())
            tellBatch(tell);
        else
            QMetaObject::invokeMethod(
                this, [this, tell] { tellBatch(tell); }, Qt::QueuedConnection);
    }
    // A QTimer may be started and stopped only from the thread it lives in, so a pass thread
    // queues the call instead of making it.
    if (platform::MainThread::isMainThread())
        scheduleQmasterRecheck();
    else
        QMetaObject::invokeMethod(this, &AppController::scheduleQmasterRecheck, Qt::QueuedConnection);
}

void AppController::tellBatch(const Tell &tell)
{
    if (!tell.success) {
        renderDidFail(tell.record);
        return;
    }
    renderDidFinishSuccessfully(tell.record);
    performPostRenderActions();
}

void AppController::scheduleQmasterRecheck()
{
    m_qmasterTimer.stop();
    // The timer is single-shot, so each pass arms it anew while something is tracked. This finds
    // the end of a batch even if no further notice comes, and the polling dies out by itself once
    // the list is empty.
    if (!currentBatches().isEmpty())
        m_qmasterTimer.start(kQmasterRecheckMs);
}

QStringList AppController::currentBatches() const
{
    const std::lock_guard lock(m_batchMutex);
    return m_currentBatches;
}

void AppController::setCurrentBatches(const QStringList &batches)
{
    const std::lock_guard lock(m_batchMutex);
    m_currentBatches = batches;
}

// Collects names from the standard tool and from the one inside Compressor, each skipped when it
// gives no result. A cluster known to both appears twice; qmasterBatches keys its result by name,
// so the later answer replaces the earlier one.
QStringList AppController::qmasterClusters()
{
    QStringList clusters{kThisComputer};
    if (const std::optional<QStringList> found = qmasterClusters(kClusterToolPath))
        clusters += *found;
    const QString compressor = pathForAppWithBundleID(kCompressorIdentifier);
    if (!compressor.isEmpty())
        if (const std::optional<QStringList> found = qmasterClusters(compressor + kCompressorClusterTool))
            clusters += *found;
    return clusters;
}

std::optional<QStringList> AppController::qmasterClusters(const QString &toolPath)
{
    if (!TWTaskEx::isExecutablePath(toolPath))
        return std::nullopt;
    const QString output
        = TWTaskEx::stringFromTask(toolPath, {QStringLiteral("-list")}, TWUTF8StringEncoding, kClusterToolTimeout);
    if (output.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Unable to load Qmaster preferences"));
        return std::nullopt;
    }
    QStringList clusters;
    const QString marker = QStringLiteral("servername \"");
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        // Lines of other kinds are skipped; the leading blank is part of the match. From a line
        // such as: -cluster on -servername "Edit" (with that blank in front) the name Edit is cut
        // out and becomes "Edit Cluster", while "Edit Cluster" would stay as it is.
        if (!line.startsWith(QStringLiteral(" -cluster on")))
            continue;
        const qsizetype at = line.indexOf(marker);
        if (at < 0)
            continue;
        const qsizetype begin = at + marker.size();
        const qsizetype end = line.indexOf(QLatin1Char('"'), begin);
        // Without a closing quote, the length -1 makes mid() take the rest of the line.
        QString name = line.mid(begin, end < 0 ? -1 : end - begin);
        if (name.isEmpty())
            continue;
        if (!name.endsWith(kClusterSuffix))
            name += kClusterSuffix;
        clusters << name;
    }
    return clusters;
}

QMap<QString, QVariantMap> AppController::qmasterBatches()
{
    QMap<QString, QVariantMap> batches;
    // A cluster whose query failed is left out, whereas one that answered without batches is kept
    // with an empty map.
    for (const QString &cluster : qmasterClusters())
        if (const std::optional<QVariantMap> found = qmasterBatchesInCluster(cluster))
            batches.insert(cluster, *found);
    return batches;
}

QString AppController::batchMonitorPath() const
{
    const QString monitor = pathForAppWithBundleID(kBatchMonitorIdentifier);
    return monitor.isEmpty() ? QString() : monitor + QStringLiteral("/Contents/MacOS/Batch Monitor");
}

QString AppController::shareMonitorPath() const
{
    const QString compressor = pathForAppWithBundleID(kCompressorIdentifier);
    return compressor.isEmpty() ? QString() : compressor + kShareMonitor;
}

// Asks both monitor programs about one cluster and joins the answers. For a batch that both
// report, the record from Share Monitor replaces the other. The result is nullopt only if neither
// program gave a usable answer.
std::optional<QVariantMap> AppController::qmasterBatchesInCluster(const QString &cluster)
{
    std::optional<QVariantMap> merged = qmasterBatchesInCluster(cluster, batchMonitorPath());
    const QString share = shareMonitorPath();
    if (!share.isEmpty()) {
        if (const std::optional<QVariantMap> more = qmasterBatchesInCluster(cluster, share)) {
            if (!merged)
                merged = QVariantMap();
            merged->insert(*more);
        }
    }
    return merged;
}

std::optional<QVariantMap> AppController::qmasterBatchesInCluster(const QString &cluster,
                                                                  const QString &applicationPath)
{
    if (cluster.isEmpty()) {
        TWLog::appendLog(QStringLiteral("No cluster name"));
        return std::nullopt;
    }
    if (applicationPath.isEmpty() || !QFileInfo::exists(applicationPath)) {
        TWLog::appendLog(QStringLiteral("Path %@ doesn't exist"), applicationPath);
        return std::nullopt;
    }
    const std::optional<QByteArray> data
        = TWTaskEx::dataFromTask(applicationPath, monitorArguments(cluster), kMonitorTimeout);
    // No output counts as a cluster without batches, not as a failure, hence the empty map in
    // place of nullopt.
    if (!data || data->isEmpty()) {
        TWLog::appendLog(QStringLiteral("No data returned from job"));
        return QVariantMap();
    }
    QVariantMap batches;
    if (data->size() <= kTimedOutBytes) {
        TWLog::appendLog(QStringLiteral("Job data timed out"));
        // The program that timed out decides which history folder is read: "V4" for Share Monitor,
        // "V3" for the other one.
        const QString version = QFileInfo(applicationPath).fileName() == QStringLiteral("Share Monitor")
                                    ? QStringLiteral("4")
                                    : QStringLiteral("3");
        for (const QVariant &value : qmasterBatchesFromHistory(version)) {
            const QVariantMap record = value.toMap();
            const QString id = record.value(QStringLiteral("batchid")).toString();
            if (!id.isEmpty())
                batches.insert(id, record);
        }
        return batches;
    }
    const std::optional<QList<platform::XMLNode>> found = batchElements(*data);
    if (!found)
        return std::nullopt;
    const QList<platform::XMLNode> &elements = *found;
    for (const platform::XMLNode &element : elements) {
        TWLog::appendLog(QStringLiteral("Batch xml: %@"), element.xmlString());
        QVariantMap record = attributesOf(element);
        QStringList files;
        for (const platform::XMLNode &job : element.nodesForXPath(QStringLiteral(".//jobStatus"))) {
            const QString name = job.attributeForName(QStringLiteral("name")).stringValue();
            // Jobs are gathered at any depth below the batch, and a name shared by several jobs is
            // listed once, in order of first appearance.
            if (!name.isEmpty() && !files.contains(name))
                files << name;
        }
        record.insert(QStringLiteral("files"), files);
        const QString id = record.value(QStringLiteral("batchid")).toString();
        // The batch ID is the key by which runQmasterPass follows a batch from pass to pass, so a
        // record without one cannot be tracked and is dropped.
        if (!id.isEmpty()) {
            batches.insert(id, record);
            TWLog::appendLog(QStringLiteral("batchdict: %@"), QVariant(record));
        }
    }
    return batches;
}

std::optional<QVariantMap> AppController::qmasterBatchWithID(const QString &batchId, const QString &cluster)
{
    // Share Monitor is asked only if Batch Monitor found nothing, unlike the listing of a whole
    // cluster, where both are asked and merged.
    if (std::optional<QVariantMap> found = qmasterBatchWithID(batchId, cluster, batchMonitorPath()))
        return found;
    const QString share = shareMonitorPath();
    return share.isEmpty() ? std::nullopt : qmasterBatchWithID(batchId, cluster, share);
}

std::optional<QVariantMap> AppController::qmasterBatchWithID(const QString &batchId,
                                                             const QString &cluster,
                                                             const QString &applicationPath)
{
    if (batchId.isEmpty() || cluster.isEmpty() || applicationPath.isEmpty() || !QFileInfo::exists(applicationPath))
        return std::nullopt;
    const std::optional<QByteArray> data = TWTaskEx::dataFromTask(applicationPath,
                                                                  {QStringLiteral("-clustername"),
                                                                   cluster,
                                                                   QStringLiteral("-batchid"),
                                                                   batchId,
                                                                   QStringLiteral("-query"),
                                                                   QStringLiteral("0.3"),
                                                                   QStringLiteral("-timeout"),
                                                                   QStringLiteral("0.3")},
                                                                  kMonitorTimeout);
    // Stricter than the listing: no output means "not found" here. A very short answer is not
    // looked up in the history either, but goes to the XML reader like any other.
    if (!data || data->isEmpty()) {
        TWLog::appendLog(QStringLiteral("No data returned from job"));
        return std::nullopt;
    }
    const std::optional<QList<platform::XMLNode>> elements = batchElements(*data);
    if (!elements || elements->isEmpty())
        return std::nullopt;
    // The record holds the attributes of the first matching element alone; the "files" list that
    // the cluster listing adds is not part of it.
    return attributesOf(elements->first());
}

QVariantList AppController::qmasterBatchesFromHistory(const QString &version)
{
    const QString folder = TWLocalPaths::appSupportDirectory(true) + QStringLiteral("/Compressor/History/V") + version;
    QVariantList records;
    const QDateTime now = QDateTime::currentDateTime();
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (!entry.fileName().endsWith(QStringLiteral("compressorJobBatch"))
            || entry.lastModified().msecsTo(now) <= kHistorySettleMs)
            continue;
        const std::optional<QVariant> list = platform::PropertyList::readFile(entry.filePath());
        if (!list || list->typeId() != QMetaType::QVariantList || list->toList().isEmpty())
            continue;
        const QVariantList items = list->toList();
        QString text = items.first().toString();
        // The XML is stored in the list with its angle brackets escaped, so "&lt;batch&gt;" has to
        // become "<batch>" before it can be parsed. Other entities are left for the parser to
        // resolve.
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        const platform::XMLDocument document
            = platform::XMLDocument::fromData(text.toUtf8(), nullptr, platform::XMLDocument::Parsing::Lenient);
        const platform::XMLNode root = document.isNull() ? platform::XMLNode() : document.rootElement();
        if (root.isNull())
            continue;
        QVariantMap record = attributesOf(root);
        // The history calls the ID "id" where the monitors say "batchid". The copy gives both
        // kinds of record the same key, without which qmasterBatchesInCluster would drop these.
        if (record.contains(QStringLiteral("id")))
            record.insert(QStringLiteral("batchid"), record.value(QStringLiteral("id")));
        // The status is worked out from the jobs in the fourth item: percentages of 100, 100 and
        // 40 give "Processing", three times 100 gives "Successful". A job without a percentage
        // reads as 0 and so counts as unfinished. With fewer than four items, the status stays
        // whatever the attributes held.
        if (items.size() >= 4) {
            QString status = QStringLiteral("Successful");
            for (const QVariant &job : items.at(3).toMap().value(QStringLiteral("BatchInfoJobs")).toList()) {
                if (job.toMap().value(QStringLiteral("ElementStatusPercentComplete")).toDouble() < 100.0) {
                    status = QStringLiteral("Processing");
                    break;
                }
            }
            record.insert(QStringLiteral("status"), status);
        }
        QStringList files;
        for (const platform::XMLNode &url : root.nodesForXPath(QStringLiteral("./jobs[1]/job/source/@fileURL"))) {
            const QString path = QUrl(url.stringValue()).path();
            if (!path.isEmpty() && !files.contains(path))
                files << path;
        }
        record.insert(QStringLiteral("files"), files);
        records << record;
    }
    return records;
}

// The member pointer selects which of the two cached paths is read and filled, so both domains
// share this code. The lock is held for the cache alone and not while the services file is read;
// two threads may thus both read the file, and the later one stores its result.
QString AppController::storagePath(bool userDomain, QString AppController::*stored)
{
    {
        const std::lock_guard lock(m_batchMutex);
        if (!(this->*stored).isEmpty())
            return this->*stored;
    }
    bool found = false;
    const QString support = TWLocalPaths::appSupportDirectory(userDomain);
    QString path = servicesStorage(support + kServicesFile, &found);
    if (path.isEmpty())
        path = userDomain ? support + QStringLiteral("/Apple Qmaster/Storage") : QStringLiteral("/var/spool/qmaster");
    else if (userDomain && path.startsWith(QLatin1Char('~')))
        path = QDir::homePath() + path.mid(1);
    // A default used because the settings could not be read is returned but not kept, so the next
    // call looks at the file again and picks up settings written since.
    if (found) {
        const std::lock_guard lock(m_batchMutex);
        this->*stored = path;
    }
    return path;
}

QString AppController::qmasterSpoolPath()
{
    return storagePath(false, &AppController::m_qmasterSpoolPath);
}

QString AppController::qmaster4SpoolPath()
{
    return storagePath(true, &AppController::m_qmaster4SpoolPath);
}

// The more specific folders are searched before the general one, and the system's own application
// lookup is the last resort. The result is empty or not according to that lookup if no folder has
// a match.
QString AppController::pathForAppWithBundleID(const QString &bundleId) const
{
    const QString applications = TWLocalPaths::applicationDirectory(false);
    for (const QString &folder : {applications + QStringLiteral("/Tarnwell/Marrowby"),
                                  applications + QStringLiteral("/Tarnwell"),
                                  applications}) {
        const QString found = pathForBundleIDInFolder(bundleId, folder);
        if (!found.isEmpty())
            return found;
    }
    return platform::Workspace::fullPathForApplication(bundleId);
}

QString AppController::pathForBundleIDInFolder(const QString &bundleId, const QString &folder)
{
    // The last part of the identifier serves as a cheap filter on names: com.apple.BatchMonitor
    // gives "batchmonitor", which "Batch Monitor.app" matches once its extension and blanks are
    // removed and it is in lower case. Only for such matches is Info.plist read, and its
    // identifier must be equal in full, so a like-named application is passed over.
    const QString wanted = bundleId.section(QLatin1Char('.'), -1).toLower();
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
        QString name = entry.completeBaseName();
        name.remove(QLatin1Char(' '));
        if (name.toLower() != wanted)
            continue;
        const std::optional<QVariant> info
            = platform::PropertyList::readFile(entry.filePath() + QStringLiteral("/Contents/Info.plist"));
        if (info && info->toMap().value(QStringLiteral("CFBundleIdentifier")).toString() == bundleId)
            return entry.filePath();
    }
    return {};
}

} // namespace tolvanehelper
