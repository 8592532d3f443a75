/*
 * Gives the project tests an interface that records alerts and questions and replies from a
 * prepared queue, and a fixture that keeps templates, resources and settings inside a scratch
 * folder. SetUp() empties the stored defaults and points the template location at that folder;
 * makeTemplate() then writes bundles there and setParameters() stores the naming records. After a
 * creation, tests read the recorded messages and compare tree() with the paths they expect.
 */
#include "StrandbyTestSupport.h"

#include "StrandbyParameters.h"
#include "StrandbyPreferences.h"
#include "TWDataController.h"
#include "TWTemplateTree.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace strandby::testing {

// Stores both texts as one string, "message | details", or the message alone when there are no
// details. The lock lets alerts be added on one thread while a test reads them on another.
void RecordingInterface::showAlert(const QString &messageText, const QString &informativeText)
{
    QMutexLocker lock(&m_mutex);
    m_alerts.append(informativeText.isEmpty() ? messageText : messageText + QStringLiteral(" | ") + informativeText);
}

// Replies are used up in the order they were queued, one for each question, and the button titles
// are ignored. With none left the result is 0, so an unprepared question is answered without
// blocking the test.
long RecordingInterface::askQuestion(
    const QString &messageText, const QString &informativeText, const QString &, const QString &, const QString &)
{
    QMutexLocker lock(&m_mutex);
    m_questions.append(messageText + QStringLiteral(" | ") + informativeText);
    if (m_answers.empty())
        return 0;
    const long code = m_answers.front();
    m_answers.pop_front();
    return code;
}

// Calls done before returning, with the path the test set beforehand, so there is no panel to wait
// for.
void RecordingInterface::chooseProjectDestination(const QString &proposedName,
                                                  std::function<void(const QString &)> done)
{
    proposedDestinationName = proposedName;
    done(destinationChoice);
}

// Returns a copy taken under the lock, so the caller's list does not change if more alerts arrive.
QStringList RecordingInterface::alerts() const
{
    QMutexLocker lock(&m_mutex);
    return m_alerts;
}

QStringList RecordingInterface::questions() const
{
    QMutexLocker lock(&m_mutex);
    return m_questions;
}

void RecordingInterface::answer(long code)
{
    QMutexLocker lock(&m_mutex);
    m_answers.push_back(code);
}

platform::UserDefaults &StrandbyTest::defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

void StrandbyTest::SetUp()
{
    m_scratch = testsupport::makeTempDir(QStringLiteral("strandby"));
    // The application's resources: the parameter defaults and project documents from the source tree, the
    // default template archives from the build.
    const QString resources = m_scratch + QStringLiteral("/Resources");
    QDir().mkpath(resources + QStringLiteral("/Templates"));
    QFile::copy(QStringLiteral(TW_STRANDBY_SOURCE_RESOURCES "/Filename_Defaults.plist"),
                resources + QStringLiteral("/Filename_Defaults.plist"));
    QDir().mkpath(resources + QStringLiteral("/Projects"));
    for (const QString &name : QDir(QStringLiteral(TW_STRANDBY_SOURCE_RESOURCES "/Projects")).entryList(QDir::Files))
        QFile::copy(QStringLiteral(TW_STRANDBY_SOURCE_RESOURCES "/Projects/") + name,
                    resources + QStringLiteral("/Projects/") + name);
    for (const QString &name :
         QDir(QStringLiteral(TW_STRANDBY_TEMPLATES)).entryList({QStringLiteral("*.zip")}, QDir::Files))
        QFile::copy(QStringLiteral(TW_STRANDBY_TEMPLATES "/") + name, resources + QStringLiteral("/Templates/") + name);
    // Set once the copies are in place, so lookups go to the scratch folder and not to the source
    // tree.
    StrandbyPreferences::setResourceFolder(resources);

    // Empties the stored settings, so values left by an earlier test cannot reach this one; the
    // defaults are registered and the test's own values set after that.
    platform::UserDefaults::setPersistentDomain({}, defaults().domain());
    StrandbyPreferences::registerDefaults(defaults());
    m_location = m_scratch + QStringLiteral("/Templates");
    defaults().setObject(m_location, keys::templateLocation);
    // Keeps creations from opening folders on the desktop; a test that wants the reveal turns it
    // on again.
    defaults().setInteger(0, keys::autoOpenFolder);
    defaults().setInteger(0, keys::showGrowlAlerts);
}

void StrandbyTest::TearDown()
{
    // The shared controller outlives the test, while a fixture may have given it a pointer to its
    // own interface member; clearing both pointers leaves nothing dangling.
    TWDataController::sharedController()->setInterface(nullptr);
    TWDataController::sharedController()->setUserDefaults(nullptr);
    platform::UserDefaults::setPersistentDomain({}, defaults().domain());
}

// An entry ending in "/" becomes a folder, any other an empty file. Calling it again with the same
// name adds to the existing bundle and removes nothing.
QString StrandbyTest::makeTemplate(const QString &name, const QStringList &entries, const QVariantMap &destinations)
{
    const QString bundle = m_location + QLatin1Char('/') + name + QStringLiteral(".sbt");
    const QString files = TWTemplateBundle::filesFolder(bundle);
    QDir().mkpath(files);
    for (const QString &entry : entries) {
        const QString path = files + QLatin1Char('/') + entry;
        if (entry.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
        } else {
            // Parents are made as needed, so "Edit/Template.fcp" works without listing "Edit/"
            // first.
            QDir().mkpath(QFileInfo(path).absolutePath());
            testsupport::writeFile(path, QByteArray());
        }
    }
    // Without destinations nothing is written, so a bundle made earlier under this name keeps the
    // ones it had.
    if (!destinations.isEmpty())
        TWTemplateBundle::writeCustomDestinations(bundle, destinations);
    return bundle;
}

// Replaces the whole stored list; records from an earlier call do not remain.
void StrandbyTest::setParameters(const QVariantList &parameters)
{
    defaults().setObject(parameters, keys::filenameTemplate);
}

QVariantMap StrandbyTest::parameter(const QString &title, const QString &value, bool folder)
{
    QVariantMap record{{param::title, title}, {param::type, 0}, {param::val, value}};
    // The key is left out when false, so the record looks like one in which the option was never
    // set.
    if (folder)
        record.insert(param::folder, true);
    return record;
}

// Every path below the folder, relative and sorted; folders end in "/".
QStringList StrandbyTest::tree(const QString &folder)
{
    QStringList paths;
    // Hidden and system entries are included so that .DS_Store and broken links are seen. Links
    // are not followed, so files behind a linked folder are not listed.
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        // isDir() looks through a link, so the extra check is what keeps a linked folder from
        // getting the "/" of a real one.
        paths.append(QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() ? relative + QLatin1Char('/') : relative);
    }
    paths.sort();
    return paths;
}

} // namespace strandby::testing
