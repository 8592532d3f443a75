// The preferences window's rules: the parameter table's columns, row moves, parameter set files, the template folder
// move, the administrator locks in the per-host file, date formats, and the first generation's template import.
#include "NotificationCenter.h"
#include "PropertyList.h"
#include "StrandbyParameters.h"
#include "StrandbyPreferenceEditor.h"
#include "StrandbyPreferences.h"
#include "StrandbyTestSupport.h"
#include "TWDataController.h"
#include "TWLocalPaths.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

using namespace strandby;
using strandby::testing::RecordingInterface;
using strandby::testing::StrandbyTest;

namespace {

// Drives the preferences editor without a real window and reads the results back from the
// defaults, the disk and the shared template library. Two recording interfaces collect alerts and
// questions, one for each window; a question without a prepared answer counts as Cancel, and
// answer(1) confirms. Two notifications are logged in the order they arrive, so a test can check
// that a change was announced, and how often. The log grows through a test unless it is cleared.
class PreferenceEditorTest : public StrandbyTest
{
protected:
    void SetUp() override
    {
        StrandbyTest::SetUp();
        library()->setInterface(&mainWindow);
        library()->setUserDefaults(&defaults());
        // Per-host values live outside the ordinary preferences, so they are removed here and
        // again in TearDown; a leftover lock would otherwise decide the next test.
        for (const QString &key :
             {keys::requireAdminPassword, keys::requireAdminPasswordForEditing, keys::requireAdminPasswordForPrefs})
            defaults().removeCurrentHostObjectForKey(key);
        auto &center = platform::NotificationCenter::defaultCenter();
        // The callbacks capture this fixture and the center is shared, so each token is kept for
        // removal in TearDown.
        for (const QString &name : {notifications::reloadFilenameParams, notifications::refreshDynamicValues})
            m_observers.push_back(center.addObserver(name, nullptr, [this, name](const auto &) { posted << name; }));
    }
    void TearDown() override
    {
        for (const auto token : m_observers)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
        for (const QString &key :
             {keys::requireAdminPassword, keys::requireAdminPasswordForEditing, keys::requireAdminPasswordForPrefs})
            defaults().removeCurrentHostObjectForKey(key);
        StrandbyTest::TearDown();
    }
    static TWDataController *library() { return TWDataController::sharedController(); }
    QStringList titles() const
    {
        QStringList list;
        for (const QVariant &record : editor.parameters())
            list << record.toMap().value(param::title).toString();
        return list;
    }
    void setTitles(const QStringList &names)
    {
        QVariantList list;
        for (const QString &name : names)
            list << parameter(name, name.toLower());
        setParameters(list);
    }
    // The order counts: the reload is expected before the refresh of the dynamic values, and list
    // comparison checks both.
    static const QStringList &bothNotifications()
    {
        static const QStringList names{notifications::reloadFilenameParams, notifications::refreshDynamicValues};
        return names;
    }

    RecordingInterface mainWindow;
    RecordingInterface prefsWindow;
    // The editor gets the addresses of both windows when it is constructed, so they must be
    // declared before it.
    StrandbyPreferenceEditor editor{defaults(), &mainWindow, &prefsWindow};
    QStringList posted;
    std::vector<platform::NotificationCenter::Token> m_observers;
};

TEST_F(PreferenceEditorTest, TableColumnsShowTheirRulesAndProjectIDMoves)
{
    QVariantMap date = parameter("Date", "");
    date.insert(param::type, param::Date);
    QVariantMap user = parameter("Editor", "");
    user.insert(param::type, param::UserName);
    QVariantMap list = parameter("Format", "HD");
    list.insert(param::type, param::List);
    list.insert(param::defaultVal, "HD,UHD");
    // Stored as true on purpose: for a list the column has to show false all the same.
    list.insert(param::saveHistory, true);
    QVariantMap client = parameter("Client", "ACME");
    client.insert(param::projectID, true);
    client.insert(param::useInPath, false);
    // This order fixes the row numbers used below: 0 Client, 1 Date, 2 Editor, 3 Format.
    setParameters({client, date, user, list});

    struct Case
    {
        const char *column;
        int row;
        QVariant shown;
        bool editable;
    };
    const Case cases[] = {
        {"folder", 0, true, false},         // the first parameter always begins the path
        {"folder", 1, QVariant(), true},    // others as stored
        {"defaultVal", 1, "(auto)", false}, // dates and user names make their own values
        {"defaultVal", 2, "(auto)", false},
        {"defaultVal", 3, "HD,UHD", true},
        {"saveHistory", 3, false, false}, // a list keeps no history
        {"useInPath", 1, true, true},     // absent: on
        {"useInPath", 0, false, true},
        {"title", 3, "Format", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(editor.objectValue(c.column, c.row), c.shown) << c.column << " row " << c.row;
        EXPECT_EQ(editor.shouldEdit(c.column, c.row), c.editable) << c.column << " row " << c.row;
    }

    // A second "projectID" clears the first; the whole table must reload; the list is stored and announced.
    EXPECT_TRUE(editor.setObjectValue(true, param::projectID, 3));
    // The result says whether the whole table must reload. Moving the project ID changed another
    // row too, while a new title affects its own row alone.
    EXPECT_FALSE(editor.setObjectValue("Job", param::title, 1));
    const QVariantList stored = defaults().arrayForKey(keys::filenameTemplate);
    EXPECT_FALSE(stored.at(0).toMap().value(param::projectID).toBool());
    EXPECT_TRUE(stored.at(3).toMap().value(param::projectID).toBool());
    EXPECT_EQ(stored.at(1).toMap().value(param::title), "Job");
    // Two edits, each announced once with both notifications.
    EXPECT_EQ(posted, bothNotifications() + bothNotifications());

    // New parameters go to the end; removal asks first; the defaults come back without asking.
    EXPECT_EQ(editor.addNewFilenameParam(), 4);
    EXPECT_EQ(editor.parameters().last().toMap(),
              (QVariantMap{{"title", "New Parameter"}, {"type", qint64(0)}, {"val", ""}}));
    // No answer was prepared, so the question counts as cancelled and the row stays.
    EXPECT_FALSE(editor.removeFilenameParams({4}));
    EXPECT_EQ(editor.numberOfRows(), 5) << "Cancel keeps the row";
    prefsWindow.answer(1);
    // Both numbers refer to the table as it was before the removal: 4 is the new parameter and 1
    // the one renamed "Job". One question covers both.
    EXPECT_TRUE(editor.removeFilenameParams({4, 1}));
    EXPECT_EQ(titles(), (QStringList{"Client", "Editor", "Format"}));
    EXPECT_EQ(prefsWindow.questions().first(),
              "Are you sure you wish to remove this parameter? | This cannot be undone.");
    editor.restoreDefaultParams();
    EXPECT_EQ(editor.parameters(), StrandbyPreferences::registeredDefaults().value(keys::filenameTemplate).toList());
}

// The drop row counts in the order before the move and names the row to insert in front of.
// Dragging A to row 3 of A B C D puts it before D: B C A D, where A is now row 2. If the target
// row is itself being dragged, there is nothing left to insert before, and the rows go to the end.
TEST_F(PreferenceEditorTest, DraggedRowsLandWhereTheRuleSays)
{
    struct Case
    {
        const char *what;
        QList<int> dragged;
        int dropRow;
        QStringList order;
        // The rows' new positions in ascending order, for the table to select after the move.
        QList<int> selected;
    };
    const Case cases[] = {
        {"third onto the first row", {2}, 0, {"C", "A", "B", "D"}, {0}},
        {"first below the third", {0}, 3, {"B", "C", "A", "D"}, {2}},
        {"two rows to one place, each before the one inserted earlier", {0, 1}, 3, {"C", "B", "A", "D"}, {1, 2}},
        {"after the last row", {1}, 4, {"A", "C", "D", "B"}, {3}},
        {"onto its own place: appended", {1}, 1, {"A", "C", "D", "B"}, {3}},
        {"onto another dragged row: appended", {0, 2}, 2, {"B", "D", "A", "C"}, {2, 3}},
        {"nothing valid dragged", {9}, 0, {"A", "B", "C", "D"}, {}},
    };
    for (const Case &c : cases) {
        setTitles({"A", "B", "C", "D"});
        // The log runs on between rounds, so it is emptied after the list is set up and before the
        // move.
        posted.clear();
        EXPECT_EQ(editor.moveParameters(c.dragged, c.dropRow), c.selected) << c.what;
        EXPECT_EQ(titles(), c.order) << c.what;
        // A move that changes nothing must not be announced; row 9 does not exist and is ignored.
        EXPECT_EQ(posted, c.selected.isEmpty() ? QStringList() : bothNotifications()) << c.what;
    }
}

TEST_F(PreferenceEditorTest, ParameterSetsRoundTripAndOnlyAListOfRecordsIsImported)
{
    setTitles({"Client", "Job"});
    const QVariantList original = editor.parameters();
    const QString file = m_scratch + "/" + StrandbyPreferenceEditor::kParameterSetName;
    ASSERT_TRUE(editor.exportParameters(file, "3"));
    // Read back by the peer tool: the list, the version and the platform.
    const QString xml = QString::fromUtf8(testsupport::run("plistutil", {"-i", file, "-f", "xml"}).standardOutput);
    // An outside tool reads the file, so the check does not rest on the same code that wrote it.
    EXPECT_TRUE(xml.contains("<key>parameters</key>") && xml.contains("<string>Client</string>")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<key>version</key>") && xml.contains("<string>3</string>")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<key>platform</key>") && xml.contains("<string>mac</string>")) << xml.toStdString();

    // A different list has to be in place first, or the import could not be seen to change
    // anything.
    setTitles({"Other"});
    EXPECT_FALSE(editor.importParameters(file)) << "Cancel";
    EXPECT_EQ(titles(), QStringList{"Other"});
    prefsWindow.answer(1);
    EXPECT_TRUE(editor.importParameters(file));
    // Whole records are compared, not just titles, so values must survive the round trip too.
    EXPECT_EQ(editor.parameters(), original);
    EXPECT_EQ(prefsWindow.questions().last(),
              "Are you sure you want to import these parameters? | This will overwrite your existing parameters.");

    // Sets that hold no list of records change nothing (a text, a list of texts, no "parameters", no dictionary).
    const QVariant broken[] = {
        QVariantMap{{"parameters", "Client"}},
        QVariantMap{{"parameters", QVariantList{"Client", "Job"}}},
        QVariantMap{{"version", "3"}},
        QVariantList{QVariantMap{{"title", "X"}}},
    };
    // Each set is a valid property list and can be read, so the refusal has to come from looking
    // at its content.
    for (const QVariant &set : broken) {
        ASSERT_TRUE(platform::PropertyList::writeFile(set, file));
        // The question is answered with yes each time, so a false result cannot be put down to
        // Cancel.
        prefsWindow.answer(1);
        EXPECT_FALSE(editor.importParameters(file));
        EXPECT_EQ(editor.parameters(), original);
    }
    EXPECT_TRUE(mainWindow.alerts().isEmpty() && prefsWindow.alerts().isEmpty()) << "nothing shown";
}

TEST_F(PreferenceEditorTest, TemplateFolderMovesOnlyWhenAskedAndOnlyTemplates)
{
    makeTemplate("Edit", {"Footage/"});
    makeTemplate("Shoot", {"Raw/"});
    testsupport::writeFile(m_location + "/notes.txt", "keep");
    // An upper-case extension must still count as a template, while notes.txt must stay behind.
    QDir().mkpath(m_location + "/UPPER.SBT/Files");

    // The same folder: nothing asked, nothing changed.
    EXPECT_FALSE(editor.modifyTemplatePath(m_location + "/"));
    // The trailing slash alone does not make it another folder.
    EXPECT_TRUE(prefsWindow.questions().isEmpty());

    // "Don't Move": the templates stay; the library lists the new, empty folder.
    const QString empty = m_scratch + "/Empty Library";
    // True says that the location changed, whether or not the templates were moved along.
    EXPECT_TRUE(editor.modifyTemplatePath(empty));
    EXPECT_EQ(StrandbyPreferences::templateLocation(defaults()), empty);
    EXPECT_TRUE(QFileInfo(empty).isDir());
    EXPECT_EQ(prefsWindow.questions().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(m_location + "/Edit.sbt"));
    EXPECT_TRUE(library()->templates().isEmpty());

    // "Move" from the first folder: every template (any case), nothing else.
    defaults().setObject(m_location, keys::templateLocation);
    // The setting was put back on the first folder directly, without the editor, so that the
    // templates lie in the current location again.
    const QString moved = m_scratch + "/Moved Library";
    prefsWindow.answer(1);
    EXPECT_TRUE(editor.modifyTemplatePath(moved));
    EXPECT_EQ(tree(moved),
              (QStringList{"Edit.sbt/",
                           "Edit.sbt/Files/",
                           "Edit.sbt/Files/Footage/",
                           "Shoot.sbt/",
                           "Shoot.sbt/Files/",
                           "Shoot.sbt/Files/Raw/",
                           "UPPER.SBT/",
                           "UPPER.SBT/Files/"}));
    // What is not a template remains in the old folder, and the folder itself remains too.
    EXPECT_EQ(tree(m_location), QStringList{"notes.txt"});
    // Sorted because the order in which the library lists its templates is not what is checked
    // here.
    QStringList listed = library()->templates();
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"Edit", "Shoot", "UPPER"}));

    // A folder that cannot be made: the path is stored, the main window says so, nothing moves.
    testsupport::writeFile(m_scratch + "/file", "x");
    // The parent is a plain file, so creating the folder fails whatever rights the user has.
    EXPECT_TRUE(editor.modifyTemplatePath(m_scratch + "/file/sub"));
    EXPECT_EQ(StrandbyPreferences::templateLocation(defaults()), m_scratch + "/file/sub");
    EXPECT_EQ(mainWindow.alerts(),
              QStringList{"Unable to create folder " + m_scratch + "/file/sub | " + kWritePermissionsText});
    // The eight entries listed above are all still there.
    EXPECT_EQ(tree(moved).size(), 8);
}

TEST_F(PreferenceEditorTest, LocksLiveInThePerHostFileAndNeedAuthorizationToSwitchOff)
{
    const QString hostFile = defaults().currentHostFilePath();
    // start is the stored lock, on the state asked for, and authorize the outcome of the password
    // request. result is the state the switch ends in.
    struct Case
    {
        const char *what;
        bool start;
        bool on;
        bool authorize;
        bool result;
        QVariant stored;
    };
    const Case cases[] = {
        {"switched on: no authorization needed", false, true, false, true, qint64(1)},
        {"switched off and refused: stays on", true, false, false, true, qint64(1)},
        {"switched off and authorized", true, false, true, false, qint64(0)},
    };
    for (const QString &key :
         {keys::requireAdminPassword, keys::requireAdminPasswordForEditing, keys::requireAdminPasswordForPrefs}) {
        for (const Case &c : cases) {
            // The starting state is written directly, so the toggle below is the single step that
            // can ask for authorization.
            defaults().setCurrentHostObject(qint64(c.start ? 1 : 0), key);
            prefsWindow.authorize = c.authorize;
            // The return value is the state afterwards, not success: a refused switch-off returns
            // true because the lock is still on.
            EXPECT_EQ(editor.toggleAdminPass(key, c.on), c.result) << c.what;
            EXPECT_EQ(defaults().currentHostObjectForKey(key), c.stored) << c.what;
            // The ordinary lookup sees the per-host value, as the start-up lock reads it.
            EXPECT_EQ(editor.lockIsOn(key), c.stored.toInt() == 1) << c.what;
            // The value must not turn up in the ordinary preferences as well, where it would be a
            // second copy beside the per-host one.
            EXPECT_FALSE(platform::UserDefaults::persistentDomainForName(defaults().domain()).contains(key)) << c.what;
        }
    }
    // Read by the peer tool from the per-host file.
    const QString xml = QString::fromUtf8(testsupport::run("plistutil", {"-i", hostFile, "-f", "xml"}).standardOutput);
    // The last case switches each lock off with authorization, so the file ends up holding 0 and
    // not a missing key.
    EXPECT_TRUE(xml.contains("<key>requireAdminPasswordForPrefs</key>\n\t<integer>0</integer>")) << xml.toStdString();
}

TEST_F(PreferenceEditorTest, DateFormatsAndSeparatorAnnounceTheirChanges)
{
    const auto &formats = StrandbyPreferenceEditor::dateFormats();
    ASSERT_EQ(formats.size(), 10);
    EXPECT_EQ(editor.selectedDateFormat(), 0) << "the registered %Y-%m-%d";
    editor.changeDateFormat("%b%Y");
    // Index 9 is the last of the ten formats.
    EXPECT_EQ(editor.selectedDateFormat(), 9);
    EXPECT_EQ(defaults().stringForKey(keys::dateFormat), "%b%Y");
    defaults().setObject("%Y.%j", keys::dateFormat);
    EXPECT_EQ(editor.selectedDateFormat(), -1) << "an unknown format is custom";
    editor.changeSeparator("");
    // An empty separator is stored as an empty text. If the key were removed instead, the
    // registered "_" would come back.
    EXPECT_EQ(defaults().objectForKey(keys::separatorChar), QVariant(QString("")));
    // The format and the separator changed through the editor are announced; the format written
    // straight to the defaults is not.
    EXPECT_EQ(posted, bothNotifications() + bothNotifications());
}

TEST_F(PreferenceEditorTest, FirstGenerationTemplateIsImportedOnce)
{
    const QString oldRoot = TWLocalPaths::appSupportDirectory(true) + "/Strandby";
    QDir().mkpath(oldRoot + "/Template/Footage");
    testsupport::writeFile(oldRoot + "/Template/notes.txt", "n");
    // A Finder file of this kind is neither carried into the bundle nor enough to keep the old
    // folder alive.
    testsupport::writeFile(oldRoot + "/Template/.DS_Store", "");
    QDir().mkpath(m_location);

    EXPECT_TRUE(library()->importOldStrandbyTemplate());
    const QString bundle = m_location + "/Strandby 1.0 Template.sbt";
    // The old template's content goes below "Files/", the layout that the other bundles have.
    EXPECT_EQ(tree(bundle), (QStringList{"Files/", "Files/Footage/", "Files/notes.txt"}));
    // Only ".DS_Store" was left: the old folder counts as empty and went to the Trash.
    EXPECT_FALSE(QFileInfo::exists(oldRoot));

    // A second start: the bundle exists, nothing happens even when an old template is back.
    QDir().mkpath(oldRoot + "/Template/Again");
    EXPECT_FALSE(library()->importOldStrandbyTemplate());
    EXPECT_TRUE(QFileInfo::exists(oldRoot + "/Template/Again"));
    // "Again" must not be merged into the bundle, which may have been edited since the first
    // import.
    EXPECT_EQ(tree(bundle), (QStringList{"Files/", "Files/Footage/", "Files/notes.txt"}));
    QDir(oldRoot).removeRecursively();
    EXPECT_FALSE(library()->importOldStrandbyTemplate()) << "no old template";
}

} // namespace
