/*
 * Creates a project folder from a template. The main thread checks the settings, settles the
 * destination and starts a detached thread, which copies the template, renames the entries from
 * the parameter values, sets the dates and records the project. Updates of the progress sheet are
 * handed back to the main thread. Parameters are read from the defaults again at several points,
 * so they must keep their values until the run ends. A cloud project leaves the last part to the
 * cloud callback; a local one ends in finishProcessing.
 */
#include "StrandbyProjectCreator.h"

#include "FileTypes.h"
#include "MainThread.h"
#include "StrandbyInterface.h"
#include "StrandbyParameters.h"
#include "StrandbyPreferences.h"
#include "TWDataController.h"
#include "TWFileManager.h"
#include "TWGrowl.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWProjectTableController.h"
#include "TWTemplateTree.h"
#include "UserDefaults.h"
#include "Workspace.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <optional>

namespace strandby {

namespace {
constexpr int kMaxRecentProjects = 5;

// The value of the first parameter whose title matches the word (ignoring case) and whose value is a text.
std::optional<QString> tokenValue(const QString &word, const QVariantList &parameters)
{
    // Records with the right title but no text value are passed over, so a later record of the
    // same title can still answer. An empty text is a real answer and differs from no answer:
    // renamedEntry treats a blank value as a reason to drop a part of the name.
    for (const QVariant &entry : parameters) {
        const QVariantMap record = entry.toMap();
        if (record.value(param::title).toString().compare(word, Qt::CaseInsensitive) != 0)
            continue;
        const QVariant value = record.value(param::val);
        if (value.typeId() == QMetaType::QString)
            return value.toString();
    }
    return std::nullopt;
}

void pause100us()
{
    QThread::usleep(100);
}
} // namespace

StrandbyProjectCreator::StrandbyProjectCreator(StrandbyInterface *interface,
                                               ProgressReporter *progress,
                                               TWProjectTableController *table,
                                               TWDataController *library,
                                               platform::UserDefaults &defaults)
    : m_interface(interface)
    , m_progress(progress)
    , m_table(table)
    , m_library(library)
    , m_defaults(defaults)
{}

StrandbyProjectCreator::~StrandbyProjectCreator()
{
    // The detached thread uses this object through its pointer, so destruction first waits for the
    // run counter.
    waitUntilDone();
}

void StrandbyProjectCreator::waitUntilDone()
{
    platform::MainThread::runUntil([this] { return m_running.load() == 0; }, 5);
}

QString StrandbyProjectCreator::lastProjectLocation() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastProjectLocation;
}

QString StrandbyProjectCreator::projectName() const
{
    return StrandbyParameters::projectNameFromParameters(m_defaults);
}

void StrandbyProjectCreator::createNewProject()
{
    // Runs before the settings are read, so that whatever it stores counts in the checks.
    if (m_finishEditing)
        m_finishEditing();
    // Project types above 0 involve the cloud. Without a link callback the account counts as not
    // linked and the project is refused.
    if (m_defaults.integerForKey(keys::projectType) > 0 && !(m_isLinked && m_isLinked())) {
        m_interface->showAlert(QStringLiteral("Cannot create cloud project"),
                               QStringLiteral("You must first login to Nimbara from the preference pane."));
        return;
    }
    if (m_defaults.integerForKey(QStringLiteral("nimbaraEnsureUniqueProjectID")) == 1 && m_checkUniqueID) {
        for (const QVariant &entry : m_defaults.arrayForKey(keys::filenameTemplate)) {
            const QVariantMap record = entry.toMap();
            if (!StrandbyParameters::boolValue(record, param::projectID))
                continue;
            const QVariant value = record.value(param::val);
            if (value.typeId() == QMetaType::QString && value.toString().isEmpty()) {
                m_interface->showAlert(
                    QStringLiteral("'%1' cannot be left blank").arg(record.value(param::title).toString()),
                    QStringLiteral("Please fill in this parameter before creating a project."));
                return;
            }
            // The reply continues with createProject when the identifier is free.
            if (m_checkUniqueID(value.toString()))
                return;
            break;
        }
    }
    createProject();
}

void StrandbyProjectCreator::createProject()
{
    // Repeated here because the reply of the identifier check enters at this point, possibly after
    // further edits.
    if (m_finishEditing)
        m_finishEditing();
    TWLog::appendLog(QStringLiteral("Creating new project"));
    for (const QVariant &entry : m_defaults.arrayForKey(keys::filenameTemplate)) {
        const QVariantMap record = entry.toMap();
        const QVariant value = record.value(param::val);
        if (StrandbyParameters::boolValue(record, param::disallowEmpty) && value.typeId() == QMetaType::QString
            && value.toString().isEmpty()) {
            m_interface->showAlert(
                QStringLiteral("'%1' cannot be left blank").arg(record.value(param::title).toString()),
                QStringLiteral("Please fill in this parameter before creating a project."));
            return;
        }
    }
    const QStringList components = StrandbyParameters::pathComponentsFromParameters(m_defaults);
    const QString pathName = components.join(QLatin1Char('/'));
    // With an empty name the project path would be the destination folder itself, and the steps
    // below would remove or trash that folder.
    if (pathName.isEmpty()) {
        m_interface->showAlert(QStringLiteral("Unable to create folder"),
                               QStringLiteral("You must specify at least one parameter."));
        return;
    }
    TWLog::appendLog(QStringLiteral("Validated folder name: %@"), pathName);
    const QString templateName = m_defaults.stringForKey(keys::selectedProjectTemplate);

    if (m_defaults.integerForKey(keys::projectType) == 1) {
        const QString projectPath = TWLocalPaths::tempDirectory() + QLatin1Char('/') + pathName;
        // A project of type 1 is built in the temporary folder. A leftover of the same name is
        // removed here without a question, so that createSteps does not find it and ask.
        if (TWFileManager::fileExistsAtPath(projectPath))
            TWFileManager::removeFile(projectPath);
        TWLog::appendLog(QStringLiteral("Creating temp project at %@"), projectPath);
        startCreation(templateName, projectPath);
        return;
    }
    const QString fixedLocation = m_defaults.stringForKey(keys::fixedProjectLocationPath);
    if (StrandbyPreferences::isOne(m_defaults, keys::useFixedProjectLocation) && !fixedLocation.isEmpty()) {
        const QString projectPath = QDir::cleanPath(fixedLocation) + QLatin1Char('/') + pathName;
        TWLog::appendLog(QStringLiteral("Creating project at fixed location %@"), projectPath);
        if (!TWFileManager::fileExistsAtPath(projectPath)) {
            startCreation(templateName, projectPath);
            return;
        }
        if (m_defaults.boolForKey(keys::preventOverwrites)) {
            TWLog::appendLog(QStringLiteral("Destination project already exists; user is prevented from overwriting"));
            m_interface->showAlert(QStringLiteral("Project already exists"),
                                   QStringLiteral("Please choose another name."));
            return;
        }
        TWLog::appendLog(QStringLiteral("Destination project already exists; asking user what to do"));
        const long answer
            = m_interface->askQuestion(QStringLiteral("Project already exists"),
                                       QStringLiteral("Are you sure you wish to overwrite %1?").arg(pathName),
                                       QStringLiteral("Overwrite"),
                                       QStringLiteral("Cancel"));
        if (answer != 1) {
            TWLog::appendLog(QStringLiteral("User chose to cancel"));
            return;
        }
        TWLog::appendLog(QStringLiteral("User chose to overwrite"));
        // The creation asks its own overwrite question again before it moves the old project to the Trash.
        startCreation(templateName, projectPath);
        return;
    }
    TWLog::appendLog(QStringLiteral("Prompting for destination"));
    m_interface->chooseProjectDestination(components.first(),
                                          [this](const QString &chosen) { destinationBrowseDidEnd(chosen); });
}

void StrandbyProjectCreator::destinationBrowseDidEnd(const QString &chosenPath)
{
    if (chosenPath.isEmpty())
        return;
    // Just the parent of the chosen path is kept, since the full project path is added again from
    // the parameters. Choosing "/Jobs/Acme" for "Acme/Film_v1" gives the folder "/Jobs" and the
    // project "/Jobs/Acme/Film_v1".
    const QString folder = QFileInfo(chosenPath).absolutePath();
    // createProject gets here with the switch on when no fixed path is stored, so the choice
    // becomes the fixed location for the next project.
    if (StrandbyPreferences::isOne(m_defaults, keys::useFixedProjectLocation))
        m_defaults.setObject(folder, keys::fixedProjectLocationPath);
    const QString projectPath = folder + QLatin1Char('/') + StrandbyParameters::pathNameFromParameters(m_defaults);
    startCreation(m_defaults.stringForKey(keys::selectedProjectTemplate), projectPath);
}

void StrandbyProjectCreator::startCreation(const QString &templateName, const QString &projectPath)
{
    // Counted before the thread starts; counted inside it, a waitUntilDone right after this call
    // could still see 0. The strings are captured by value because the thread outlives this call.
    ++m_running;
    std::thread([this, templateName, projectPath] {
        createTemplate(templateName, projectPath);
        // This is the thread's last use of the object: once the counter is 0, the destructor may
        // go on.
        --m_running;
    }).detach();
}

void StrandbyProjectCreator::createTemplate(const QString &templateName, const QString &projectPath)
{
    // Starts as failed, so that an exception ends like a failure. An exception that left the
    // thread function would end the whole program.
    Outcome outcome = Outcome::Failed;
    try {
        outcome = createSteps(templateName, projectPath);
    } catch (const std::exception &error) {
        TWLog::appendLog(QStringLiteral("Project creation ended by an exception: %@"), QString::fromUtf8(error.what()));
    }
    // A cancelled run comes back as Finished, so the cancel flag is tested as well. In both cases
    // the sheet is hidden and no finishing steps run.
    if (outcome == Outcome::Failed || m_progress->isCancelled()) {
        platform::MainThread::perform([this] { m_progress->hide(); }, true);
        return;
    }
    // A cloud project is finished by the cloud's replies.
    if (m_defaults.integerForKey(keys::projectType) != 0 && m_createCloudProject)
        return;
    if (m_defaults.integerForKey(keys::projectType) != 0) {
        platform::MainThread::perform([this] { m_progress->hide(); }, true);
        return;
    }
    const QString location = lastProjectLocation();
    platform::MainThread::perform([this, location] { finishProcessing(location); }, true);
}

StrandbyProjectCreator::Outcome StrandbyProjectCreator::createSteps(const QString &templateName,
                                                                    const QString &projectPath)
{
    {
        // The previous run's location is cleared first, so a run that fails early does not leave
        // it to be read as its own. The block keeps the lock short: the questions below must not
        // hold it.
        QMutexLocker lock(&m_mutex);
        m_lastProjectLocation.clear();
    }
    TWLog::appendLog(QStringLiteral("Creating template %@ at %@..."), templateName, projectPath);
    if (TWFileManager::fileExistsAtPath(projectPath)) {
        if (m_defaults.boolForKey(keys::preventOverwrites)) {
            TWLog::appendLog(QStringLiteral("Destination project already exists; user is prevented from overwriting"));
            m_interface->showAlert(QStringLiteral("Project already exists"),
                                   QStringLiteral("Please choose another name."));
            return Outcome::Failed;
        }
        TWLog::appendLog(QStringLiteral("Project already exists; asking the user what to do..."));
        const long answer = m_interface->askQuestion(
            QStringLiteral("A project with this name already exists. Are you sure you wish to overwrite it?"),
            QStringLiteral("The old project will be placed in the trash."),
            QStringLiteral("Overwrite"),
            QStringLiteral("Cancel"));
        if (answer != 1) {
            TWLog::appendLog(QStringLiteral("User chose to cancel."));
            m_progress->setIsCancelled(true);
            return Outcome::Finished;
        }
        // Must come before createDirectory, or the template would be copied in among the old
        // project's files.
        TWFileManager::trashFile(projectPath, TWFileManager::Seconds{20});
    }
    if (!TWFileManager::isVolumeMountedForPath(projectPath)) {
        m_interface->showAlert(QStringLiteral("Unable to create project"),
                               QStringLiteral("The destination volume is not mounted."));
        return Outcome::Failed;
    }
    if (!TWFileManager::createDirectory(projectPath, TWFileManager::Seconds{20})) {
        m_interface->showAlert(QStringLiteral("Unable to create folder %1").arg(projectPath), kWritePermissionsText);
        return Outcome::Failed;
    }

    platform::MainThread::perform(
        [this] {
            m_progress->updateLabel(QStringLiteral("Creating project..."));
            m_progress->show();
        },
        true);
    const QString pathName = StrandbyParameters::pathNameFromParameters(m_defaults);
    const QString bundle = m_library->bundlePathForTemplate(templateName);
    const QString files = TWTemplateBundle::filesFolder(bundle);
    const QVariantMap destinations = TWTemplateBundle::customDestinations(bundle);
    const QStringList entries = TWTemplateBundle::listing(files);
    // The bar counts top-level entries, whatever their size: a template with 12 entries takes 12
    // steps, and a folder is one step.
    platform::MainThread::perform(
        [this, count = entries.size()] { m_progress->setMaxProgress(static_cast<double>(count)); }, true);
    const auto hideSheet = [this] { platform::MainThread::perform([this] { m_progress->hide(); }, true); };

    for (const QString &entry : entries) {
        // Cancelling takes effect between entries; what has been copied stays where it is.
        if (m_progress->isCancelled())
            return Outcome::Finished;
        QString target = projectPath;
        // A custom destination belongs to a top-level entry by name and repeats the project path
        // below it: "Footage" sent to "/Media" lands in "/Media/Acme/Film_v1/Footage". An existing
        // folder there is used as it is, which lets several entries share one destination.
        if (destinations.contains(entry)) {
            target = QDir::cleanPath(destinations.value(entry).toString()) + QLatin1Char('/') + pathName;
            if (!TWFileManager::fileExistsAtPath(target)) {
                if (!TWFileManager::isVolumeMountedForPath(target)) {
                    hideSheet();
                    m_interface->showAlert(
                        QStringLiteral("Unable to create project"),
                        QStringLiteral("The destination volume of the path '%1' is not mounted.").arg(target));
                    return Outcome::Failed;
                }
                if (!TWFileManager::createDirectory(target, TWFileManager::Seconds{20})) {
                    hideSheet();
                    m_interface->showAlert(QStringLiteral("Unable to create folder %1").arg(target),
                                           kWritePermissionsText);
                    return Outcome::Failed;
                }
            }
        }
        // Entries are copied under their template names; the tokens in the names are replaced
        // later, when the whole tree is in place.
        if (!TWFileManager::copyFile(
                files + QLatin1Char('/') + entry, target + QLatin1Char('/') + entry, TWFileManager::Seconds{20})) {
            hideSheet();
            m_interface->showAlert(QStringLiteral("Unable to copy contents of template"), kWritePermissionsText);
            return Outcome::Failed;
        }
        platform::MainThread::perform([this] { m_progress->incrementProgress(); }, true);
    }
    if (m_progress->isCancelled())
        return Outcome::Finished;
    platform::MainThread::perform(
        [this] {
            m_progress->updateLabel(QStringLiteral("Processing project..."));
            m_progress->setIndeterminate();
        },
        true);
    {
        // Recorded after the copy. The renaming below changes the entries inside the folder and
        // not the folder itself, so this path stays valid.
        QMutexLocker lock(&m_mutex);
        m_lastProjectLocation = projectPath;
    }
    // One copy of the list serves the project, the custom destinations and the cloud client, so
    // they agree on the values.
    const QVariantList parameters = m_defaults.arrayForKey(keys::filenameTemplate);
    renameTemplateFiles(projectPath, parameters);
    if (m_progress->isCancelled())
        return Outcome::Finished;
    for (auto it = destinations.cbegin(); it != destinations.cend(); ++it)
        renameTemplateFiles(QDir::cleanPath(it.value().toString()) + QLatin1Char('/') + pathName, parameters);
    if (m_progress->isCancelled())
        return Outcome::Finished;
    // Comes after the renaming, because renaming an entry changes the modification date of the
    // folder that holds it.
    updateTimestamps(projectPath);
    // A cloud-only project's folder is temporary: it is not offered again.
    if (m_defaults.integerForKey(keys::projectType) != 1)
        addRecentProject(projectPath);
    if (m_defaults.integerForKey(keys::projectType) >= 1 && m_isLinked && m_isLinked()) {
        // The cloud project's request and its replies belong to the cloud creation, which finishes the project.
        if (m_createCloudProject) {
            const QString client = tokenValue(QStringLiteral("Client"), parameters).value_or(QString());
            platform::MainThread::perform(
                [this, projectPath, pathName, client] {
                    m_progress->updateLabel(QStringLiteral("Creating cloud project..."));
                    m_createCloudProject(projectPath, pathName, client);
                },
                true);
        }
        return Outcome::Finished;
    }
    if (m_defaults.integerForKey(keys::projectType) == 0 && !m_progress->isCancelled())
        runLocalTemplateActions(projectPath);
    return Outcome::Finished;
}

void StrandbyProjectCreator::addRecentProject(const QString &projectPath)
{
    if (m_defaults.integerForKey(keys::projectType) == 1 || !m_defaults.boolForKey(keys::showRecentProjects))
        return;
    QStringList recent = m_defaults.stringArrayForKey(keys::recentProjects);
    // Shortens the list to four so that the new entry makes five at most; a longer stored list is
    // cut down as well.
    while (recent.size() >= kMaxRecentProjects)
        recent.removeLast();
    recent.prepend(projectPath);
    m_defaults.setObject(recent, keys::recentProjects);
    platform::MainThread::perform([this] { m_interface->recentProjectsChanged(); }, false);
}

QStringList StrandbyProjectCreator::recentProjects() const
{
    QStringList existing;
    if (!m_defaults.boolForKey(keys::showRecentProjects))
        return existing;
    for (const QString &path : m_defaults.stringArrayForKey(keys::recentProjects)) {
        // Missing projects are hidden but stay stored, so one on a disconnected volume can show up
        // again later.
        if (TWFileManager::fileExistsAtPath(path))
            existing.append(path);
    }
    return existing;
}

void StrandbyProjectCreator::clearRecentProjects()
{
    m_defaults.removeObjectForKey(keys::recentProjects);
    m_interface->recentProjectsChanged();
}

// Replaces the bracketed titles in an entry name by their values. With Client "Acme" and Show
// "Film", "[Client]_[Show].mov" becomes "Acme_Film.mov": the first token gives "Acme", the text
// between gives "_", the second token gives "Film" and the rest gives ".mov". With Client blank
// nothing stands before the "_", so it is dropped and "Film.mov" results. An empty result comes
// with one of the two flags, which the caller must test before it uses the name.
QString StrandbyProjectCreator::renamedEntry(const QString &name,
                                             const QVariantList &parameters,
                                             bool *deleted,
                                             bool *refused)
{
    *deleted = false;
    *refused = false;
    // A dot in first place marks a hidden name and not an extension. baseEnd is the last position
    // before the extension: 7 for "[Client].mov".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype baseEnd = (dot > 0 ? dot : name.size()) - 1;
    QString renamed;
    bool first = true;
    bool cleanedAway = false;
    qsizetype previousEnd = -1;
    qsizetype start = name.indexOf(QLatin1Char('['));
    while (start >= 0) {
        const qsizetype close = name.indexOf(QLatin1Char(']'), start + 1);
        const qsizetype tokenEnd = close < 0 ? name.size() - 1 : close;
        const QString word = name.mid(start + 1, (close < 0 ? name.size() : close) - start - 1);
        if (!first && !renamed.isEmpty())
            renamed += name.mid(previousEnd + 1, start - previousEnd - 1);
        if (const std::optional<QString> value = tokenValue(word, parameters)) {
            // One blank token that fills the whole base, as in "[Client].mov", leaves nothing to
            // name the entry by, so it is to be deleted.
            if (value->isEmpty() && start == 0 && tokenEnd >= baseEnd) {
                *deleted = true;
                return {};
            }
            // The text before the first token is added once, so "Cut [Client].mov" with Client
            // blank still gives "Cut .mov".
            if (first && start > 0)
                renamed += name.left(start);
            // A value is one name: "/" and ".." in it must not move the item out of its folder.
            const QString cleaned = value->isEmpty() ? QString() : TWFileManager::validateFilename(*value);
            cleanedAway = cleanedAway || (!value->isEmpty() && cleaned.isEmpty());
            renamed += cleaned;
        }
        first = false;
        previousEnd = tokenEnd;
        start = close < 0 ? -1 : name.indexOf(QLatin1Char('['), close + 1);
    }
    // A value that was not empty but names nothing once cleaned ("..", "/") gives no name: the entry keeps its own.
    if (cleanedAway) {
        *refused = true;
        return {};
    }
    // Several blank tokens up to the end of the base, as in "[Client]_[Show].mov", also mean
    // deletion. The refusal comes first, because a value such as ".." was not blank and must not
    // cost the user the file.
    if (renamed.isEmpty() && previousEnd >= baseEnd) {
        *deleted = true;
        return {};
    }
    renamed += name.mid(previousEnd + 1);
    // The text around the tokens is not cleaned, so the finished name is tested again.
    if (renamed.isEmpty() || renamed == QLatin1String(".") || renamed == QLatin1String("..")
        || renamed.contains(QLatin1Char('/'))) {
        *refused = true;
        return {};
    }
    return renamed;
}

void StrandbyProjectCreator::renameTemplateFiles(const QString &folder, const QVariantList &parameters)
{
    // Links are not followed, so that entries outside the project keep their names.
    if (TWFileManager::isSymbolicLinkAtPath(folder)) {
        TWLog::appendLog(QStringLiteral("Skipping symbolic link %@"), folder);
        return;
    }
    // The contents of such a bundle keep their names; the bundle itself can still be renamed by
    // the loop of the folder above.
    if (QFileInfo(folder).suffix().compare(QLatin1String("fcpbundle"), Qt::CaseInsensitive) == 0) {
        TWLog::appendLog(QStringLiteral("Skipping FCPX bundle %@"), folder);
        return;
    }
    TWLog::appendLog(QStringLiteral("Renaming template files for %@"), folder);
    const bool replaceWord = StrandbyPreferences::isOne(m_defaults, keys::renameTemplateFiles);
    const QString project = projectName();
    for (QString name : TWTemplateBundle::listing(folder)) {
        QString path = folder + QLatin1Char('/') + name;
        // Contents come before the folder's own rename, since the path used here would no longer
        // exist afterwards.
        if (QFileInfo(path).isDir())
            renameTemplateFiles(path, parameters);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString base = dot > 0 ? name.left(dot) : name;
        // The word is looked for in the base but replaced in the whole name: with project
        // "Film_v1", "My Template.mov" becomes "My Film_v1.mov".
        if (replaceWord && base.contains(QLatin1String("template"), Qt::CaseInsensitive)) {
            QString replaced = name;
            replaced.replace(QLatin1String("template"), project, Qt::CaseInsensitive);
            const QString newPath = folder + QLatin1Char('/') + replaced;
            if (replaced != name) {
                if (TWFileManager::moveFile(path, newPath, TWFileManager::Seconds{10})) {
                    // The token step below goes on with the new name; after a failed move it works
                    // with the old one, which is still on disk.
                    path = newPath;
                    name = replaced;
                    pause100us();
                } else {
                    m_interface->showAlert(QStringLiteral("Unable to move file %1 to %2").arg(path, newPath),
                                           kWritePermissionsText);
                }
            }
        }
        if (!name.contains(QLatin1Char('['))) {
            TWLog::appendLog(QStringLiteral("Skipping file..."));
            continue;
        }
        bool deleted = false;
        bool refused = false;
        const QString renamed = renamedEntry(name, parameters, &deleted, &refused);
        // Deletion is how a template makes an entry optional: leaving the parameter blank leaves
        // the entry out of the project.
        if (deleted) {
            TWLog::appendLog(QStringLiteral("Variable is blank - removing %@..."), path);
            TWFileManager::removeFile(path);
            TWLog::appendLog(QStringLiteral("Skipping file..."));
            continue;
        }
        if (refused) {
            TWLog::appendLog(QStringLiteral("Keeping the name %@: the parameter values give no valid file name"), name);
            continue;
        }
        if (renamed == name)
            continue;
        TWLog::appendLog(QStringLiteral("Renaming %@ to %@..."), name, renamed);
        if (!TWFileManager::moveFile(path, folder + QLatin1Char('/') + renamed, TWFileManager::Seconds{10}))
            TWLog::appendLog(QStringLiteral("Error: unable to move file"));
        pause100us();
    }
}

void StrandbyProjectCreator::updateTimestamps(const QString &folder)
{
    TWLog::appendLog(QStringLiteral("Updating timestamps for folder %@"), folder);
    const QDateTime now = QDateTime::currentDateTime();
    // The date is set in this process; only an item that refuses it goes through the file manager's touch, which
    // retries with administrator rights (one child process per item would make a large project slow).
    const auto touch = [&now](const QString &path) {
        if (!TWFileManager::setModificationDate(now, path))
            TWFileManager::touchFile(path, true);
    };
    // A link or a package counts as one item: it gets the date itself, but its contents are left
    // alone.
    if (!TWFileManager::isSymbolicLinkAtPath(folder) && !platform::FileTypes::isPackageAtPath(folder)) {
        for (const QString &name : TWTemplateBundle::listing(folder)) {
            const QString path = folder + QLatin1Char('/') + name;
            if (TWFileManager::isDirectoryAtPath(path))
                updateTimestamps(path);
            else
                touch(path);
        }
    }
    touch(folder);
}

void StrandbyProjectCreator::runLocalTemplateActions(const QString &projectPath)
{
    if (m_progress->isCancelled())
        return;
    if (m_defaults.integerForKey(keys::autoOpenFolder) != 0)
        platform::Workspace::showItems({projectPath});
    TWLog::appendLog(QStringLiteral("Template created successfully"));
}

void StrandbyProjectCreator::finishProcessing(const QString &projectPath)
{
    // Read before hide(), so that the answer does not depend on what closing the sheet does to the
    // flag.
    const bool cancelled = m_progress->isCancelled();
    m_progress->hide();
    if (cancelled)
        return;
    // Waits until the project is complete: the creation reads the parameters while it runs, and a
    // cancelled project does not use up a value.
    m_table->incrementDynamicValues();
    if (m_defaults.boolForKey(keys::showGrowlAlerts))
        TWGrowl::defaultController()->postGrowlNotification(
            QStringLiteral("Project created"), projectPath.isEmpty() ? QString() : QFileInfo(projectPath).fileName());
    if (m_defaults.integerForKey(keys::autoQuit) != 0)
        m_interface->terminate();
}

} // namespace strandby
