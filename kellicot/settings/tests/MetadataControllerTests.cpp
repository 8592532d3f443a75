/*
 * Runs the metadata field editor against the real shared preferences and records what it asks of
 * its view. Each test starts from the registered defaults, the fields Day, Reel and Timestamp,
 * because the stored domain is wiped before and after it. Edits go through the controller, while
 * the outcome is read straight from the preferences, so a change that was never stored is noticed.
 * Hook calls land in lists and counters of the fixture, which stand in for the window. Two tests
 * need no fixture: the check of acceptable values and the reading of the key resource.
 */
#include "KellicotPreferences.h"
#include "PropertyList.h"
#include "TWMetadataController.h"
#include "TWVolume.h"
#include "UserDefaults.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kellicot::KellicotPreferences;
using kellicot::TWMetadataController;

namespace {

class MetadataControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Wiping comes before registering the defaults, so records left behind by an aborted run
        // cannot hide them.
        platform::UserDefaults::removePersistentDomainForName(QString::fromLatin1(KellicotPreferences::kDomain));
        KellicotPreferences::shared().registerDefaults();
        TWMetadataController::Hooks hooks;
        // The hooks capture the fixture and write to its members, so they may only be called while
        // it lives; the controller that holds them is one of those members.
        hooks.alert = [this](const QString &message, const QString &information) {
            alerts.append(message + QStringLiteral(" / ") + information);
        };
        hooks.populateMetadataColumns = [this] { ++columnRebuilds; };
        hooks.reloadTable = [this] { ++reloads; };
        hooks.editRow = [this](int row) { editedRows.append(row); };
        hooks.showPathPreview = [this](const QString &pattern) { previews.append(pattern); };
        controller = std::make_unique<TWMetadataController>(KellicotPreferences::shared(), hooks);
        // A fixed cache replaces awakeFromNib, so no resource file is needed. Popup position 1 is
        // the title key and position 2 the camera key, with 0 left for "(None)".
        controller->setQtMetaCache({QVariantMap{{QStringLiteral("key"), QStringLiteral("©nam")},
                                                {QStringLiteral("name"), QStringLiteral("User Data: Title")}},
                                    QVariantMap{{QStringLiteral("key"), QStringLiteral("com.apple.quicktime.camera")},
                                                {QStringLiteral("name"), QStringLiteral("QuickTime: Camera")}}});
    }
    void TearDown() override
    {
        platform::UserDefaults::removePersistentDomainForName(QString::fromLatin1(KellicotPreferences::kDomain));
    }

    // Reads the preferences afresh at each call. A row outside the list gives an empty map, not a
    // failure.
    QVariantMap record(int row) const { return KellicotPreferences::shared().metadataFields().value(row).toMap(); }
    QStringList titles() const
    {
        QStringList list;
        for (const QVariant &field : KellicotPreferences::shared().metadataFields())
            list.append(field.toMap().value(QStringLiteral("title")).toString());
        return list;
    }
    static const QString title() { return QStringLiteral("title"); }

    std::unique_ptr<TWMetadataController> controller;
    QStringList alerts;
    QStringList previews;
    QList<int> editedRows;
    int columnRebuilds = 0;
    int reloads = 0;
};

} // namespace

TEST_F(MetadataControllerTest, AddNumbersUntitledFieldsAndStartsEditing)
{
    controller->add();
    controller->add();
    // Three default fields come first, so the first added field is row 3 and the second, finding
    // "Untitled" taken, gets the number 2.
    EXPECT_EQ(titles(), (QStringList{"Day", "Reel", "Timestamp", "Untitled", "Untitled-2"}));
    for (int count = 0; count < 3; ++count)
        controller->add();
    EXPECT_EQ(titles().mid(5), (QStringList{"Untitled-3", "Untitled-4", "Untitled-5"}));
    // A new record carries exactly its four keys.
    EXPECT_EQ(record(7),
              (QVariantMap{{"title", "Untitled-5"}, {"type", 0}, {"defaultVal", QString()}, {"visible", 1}}));
    // Each add asks for editing in the row it has just appended, which also shows that the hook
    // received the position after the append.
    EXPECT_EQ(editedRows, (QList<int>{3, 4, 5, 6, 7}));
    EXPECT_EQ(columnRebuilds, 5);

    // An empty selection does nothing at all: the count of rebuilds goes from 5 to 6 over both
    // removals, so only the second one caused a rebuild.
    controller->remove({});
    EXPECT_EQ(titles().size(), 8);
    // The rows count in the list as it stands before the call: of the eight fields, Day (0),
    // Untitled (3) and Untitled-5 (7) go together.
    controller->remove({0, 3, 7});
    EXPECT_EQ(titles(), (QStringList{"Reel", "Timestamp", "Untitled-2", "Untitled-3", "Untitled-4"}));
    EXPECT_EQ(columnRebuilds, 6);
}

TEST_F(MetadataControllerTest, EditsOfTitlesAndValues)
{
    // One edit and what must hold after it: whether it changed anything, the value then stored
    // under storedKey, and whether an alert appeared. For a refused edit, stored is the value from
    // before.
    struct Case
    {
        const char *name;
        QVariant value;
        QString column;
        int row;
        bool changes;
        QString storedKey;
        QVariant stored;
        bool alerts;
    };
    // The cases share one set of records and run in order, so some build on earlier ones. The
    // refused semicolon expects the A001 stored just before it, and "(None)" removes the key that
    // the case above it has chosen. Moving or inserting a case can therefore change what later
    // ones find.
    const QList<Case> cases{
        {"blank title ignored", QStringLiteral("   "), title(), 0, false, title(), QStringLiteral("Day"), false},
        {"own title refused", QStringLiteral("Day"), title(), 0, false, title(), QStringLiteral("Day"), true},
        {"another field's title refused",
         QStringLiteral("Reel"),
         title(),
         0,
         false,
         title(),
         QStringLiteral("Day"),
         true},
        {"quotes removed from a title",
         QStringLiteral("\"Shoot\" Day"),
         title(),
         0,
         true,
         title(),
         QStringLiteral("Shoot Day"),
         false},
        {"quotes removed from a default",
         QStringLiteral("\"A001\""),
         QStringLiteral("defaultVal"),
         1,
         true,
         QStringLiteral("defaultVal"),
         QStringLiteral("A001"),
         false},
        {"semicolon refused in a default",
         QStringLiteral("A;B"),
         QStringLiteral("defaultVal"),
         1,
         false,
         QStringLiteral("defaultVal"),
         QStringLiteral("A001"),
         true},
        {"key chosen by position",
         2,
         QStringLiteral("qtMetadataKey"),
         1,
         true,
         QStringLiteral("qtMetadataKey"),
         QStringLiteral("com.apple.quicktime.camera"),
         false},
        {"(None) removes the key",
         0,
         QStringLiteral("qtMetadataKey"),
         1,
         true,
         QStringLiteral("qtMetadataKey"),
         QVariant(),
         false},
        {"Reel2 is another title than Reel 2",
         QStringLiteral("Reel 2"),
         title(),
         1,
         true,
         title(),
         QStringLiteral("Reel 2"),
         false},
        {"", QStringLiteral("Reel2"), title(), 2, true, title(), QStringLiteral("Reel2"), false},
    };
    for (const Case &test : cases) {
        alerts.clear();
        // The counter is never reset, so each case measures its own difference: one rebuild for an
        // edit that was stored, none for one that was ignored or refused.
        const int rebuilds = columnRebuilds;
        EXPECT_EQ(controller->setObjectValue(test.value, test.column, test.row), test.changes) << test.name;
        // After "(None)" the expected value is an invalid QVariant, which is what a map returns
        // for an absent entry. An entry stored as invalid would look the same, hence the
        // contains() check after the loop.
        EXPECT_EQ(record(test.row).value(test.storedKey), test.stored) << test.name;
        EXPECT_EQ(!alerts.isEmpty(), test.alerts) << test.name;
        EXPECT_EQ(columnRebuilds - rebuilds, test.changes ? 1 : 0) << test.name;
    }
    EXPECT_FALSE(record(1).contains(QStringLiteral("qtMetadataKey")));
    // Titles that differ only in blanks share one key of the volumes' metadata.
    EXPECT_EQ(TWVolume::metadataKeyForTitle(QStringLiteral("Reel 2")),
              TWVolume::metadataKeyForTitle(QStringLiteral("Reel2")));
}

TEST(MetadataValues, SemicolonsAndQuotationMarksAreRefused)
{
    // The empty text is acceptable, as is the equals sign, although the tool's list uses it
    // between key and value. Non-ASCII letters pass too, which is why the literals are read as
    // UTF-8.
    for (const char *value : {"A001", "Day 1", "", "l'été", "a=b"})
        EXPECT_TRUE(kellicot::isAcceptableMetadataValue(QString::fromUtf8(value))) << value;
    for (const char *value : {"A;B", ";", "say \"hi\"", "\""})
        EXPECT_FALSE(kellicot::isAcceptableMetadataValue(QString::fromUtf8(value))) << value;
    EXPECT_STREQ(kellicot::kInvalidMetadataValueMessage, "Invalid metadata value");
}

TEST_F(MetadataControllerTest, CellsShowAutomaticValuesAndTheKeyPopup)
{
    // Day (type 1) edits its default; Timestamp (type 3) shows "(auto)" and cannot be edited.
    EXPECT_EQ(controller->objectValue(QStringLiteral("defaultVal"), 0), QVariant(QStringLiteral("1")));
    EXPECT_TRUE(controller->isCellEditable(QStringLiteral("defaultVal"), 0));
    // The stored default is hidden by the marker only in this column; the title of the same
    // automatic field can still be edited, as the last check of this group shows.
    EXPECT_EQ(controller->objectValue(QStringLiteral("defaultVal"), 2), QVariant(QStringLiteral("(auto)")));
    EXPECT_FALSE(controller->isCellEditable(QStringLiteral("defaultVal"), 2));
    EXPECT_TRUE(controller->isCellEditable(title(), 2));

    EXPECT_EQ(controller->keyPopupTitles(), (QStringList{"(None)", "User Data: Title", "QuickTime: Camera"}));
    EXPECT_EQ(controller->keyPopupSelection(0), 0);
    // The popup hands over a position, and the record must end up with the key itself. Reading the
    // selection back gives 1 again, so the two conversions undo each other.
    controller->setObjectValue(1, QStringLiteral("qtMetadataKey"), 0);
    EXPECT_EQ(controller->keyPopupSelection(0), 1);
    EXPECT_EQ(record(0).value(QStringLiteral("qtMetadataKey")), QVariant(QStringLiteral("©nam")));
}

TEST_F(MetadataControllerTest, PathPreviewNamesTheFieldsUsedInThePath)
{
    // All three default fields are used in the path, and their titles appear in the order of the
    // records.
    EXPECT_EQ(controller->pathPattern(), QStringLiteral("/Day/Reel/Timestamp"));
    QVariantList fields = KellicotPreferences::shared().metadataFields();
    for (QVariant &field : fields) {
        QVariantMap map = field.toMap();
        map.insert(QStringLiteral("useInPath"), 0);
        // toMap() returns a copy, so the changed map has to be put back into the list.
        field = map;
    }
    KellicotPreferences::shared().setMetadataFields(fields);
    // The records were changed behind the controller's back, so nothing has refreshed the preview
    // yet and it must be asked for. With no field left in the path a single slash is shown.
    controller->updatePathPreview();
    EXPECT_EQ(previews.last(), QStringLiteral("/"));
}

TEST(MetadataKeyCache, ReadsTheResourceGroupByGroup)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("metadata.plist"));
    // The groups have different numbers of keys, two and one, so a flat list of three entries
    // shows that every key is taken and that the file's order is kept.
    const QVariantList groups{
        QVariantMap{{"name", "User Data"},
                    {"keys",
                     QVariantList{QVariantMap{{"key", "©nam"}, {"name", "Title"}},
                                  QVariantMap{{"key", "©cpy"}, {"name", "Copyright"}}}}},
        QVariantMap{{"name", "QuickTime"},
                    {"keys", QVariantList{QVariantMap{{"key", "com.apple.quicktime.author"}, {"name", "Author"}}}}}};
    ASSERT_TRUE(platform::PropertyList::writeFile(groups, path));
    const QVariantList cache = TWMetadataController::qtMetaCacheFromFile(path);
    ASSERT_EQ(cache.size(), 3);
    EXPECT_EQ(cache[0], (QVariantMap{{"key", "©nam"}, {"name", "User Data: Title"}}));
    // Entry 2 is the first key of the second group, and its name carries that group's prefix, not
    // the one before it.
    EXPECT_EQ(cache[2], (QVariantMap{{"key", "com.apple.quicktime.author"}, {"name", "QuickTime: Author"}}));
    // A path with no file behind it gives an empty cache, which leaves the popup with "(None)"
    // alone.
    EXPECT_TRUE(TWMetadataController::qtMetaCacheFromFile(folder.filePath(QStringLiteral("none.plist"))).isEmpty());
}
