/*
 * Checks the preset files, the custom marker columns, the HTML report and the scan for installed
 * versions by calling their public functions and comparing results. Preset and version tests build
 * small folder trees in temporary folders, while the column test drives an in-memory table and
 * also stores its fields and reads them back. Report tests share marker() for rows and
 * markerColumns() for columns, so a change to either shifts the expected text in several tests.
 * Within the preset and column tests the steps build on each other and must stay in order.
 */
#include "MarkerPresets.h"
#include "PremiereVersions.h"
#include "ProjectReport.h"

#include "PropertyList.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "XMLTree.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using pembrill::MarkerFieldColumns;
using pembrill::MarkerFields;
using pembrill::MarkerPresets;
using pembrill::ProjectReport;

namespace {

// ---- Presets --------------------------------------------------------------------------------------------------

TEST(MarkerPresets, TypedNamesBecomeFileNames)
{
    // The expected names fit slashes going first and then one leading dot, if something follows
    // it. "../../evil" becomes "....evil" and then "...evil"; "/.hidden" loses its dot only
    // because the slash went before. A lone "." stays, and so ".." ends as ".".
    const std::pair<const char *, const char *> cases[] = {{"Review", "Review"},
                                                           {".", "."},
                                                           {".x", "x"},
                                                           {"..", "."},
                                                           {"a/b", "ab"},
                                                           {"../../evil", "...evil"},
                                                           {"/.hidden", "hidden"},
                                                           {"/", ""},
                                                           {"", ""}};
    for (const auto &[typed, file] : cases)
        EXPECT_EQ(MarkerPresets::fileNameForTypedName(QString::fromUtf8(typed)), QString::fromUtf8(file)) << typed;
}

TEST(MarkerPresets, FolderListingWritingAndReading)
{
    // Neither "a" nor "Marker Presets" is made here, so the first listing meets a missing folder
    // and the first write has to create both levels.
    const QString folder = testsupport::makeTempDir(QStringLiteral("presets")) + QStringLiteral("/a/Marker Presets");
    // A missing folder has no presets.
    EXPECT_TRUE(MarkerPresets::presetNames(folder).isEmpty());

    // Written atomically, with the missing folders; overwriting replaces the labels.
    ASSERT_TRUE(MarkerPresets::writePreset(
        folder, QStringLiteral("Review"), {{QStringLiteral("Green"), QStringLiteral("Old")}}));
    // The same name with another label: reading "Approved" further down shows that the second
    // write replaced the first.
    ASSERT_TRUE(MarkerPresets::writePreset(
        folder, QStringLiteral("Review"), {{QStringLiteral("Green"), QStringLiteral("Approved")}}));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/Review.markerpreset")));
    // The upper-case extension must be accepted both by the listing and by readPreset, which is
    // given just the name "Loud".
    ASSERT_TRUE(testsupport::writeFile(
        folder + QStringLiteral("/Loud.MARKERPRESET"),
        *platform::PropertyList::toXml(QVariantMap{{QStringLiteral("Red"), QStringLiteral("Stop")}})));
    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/Broken.markerpreset"), "not a property list"));
    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/notes.txt"), "x"));
    // Listing goes by file name and not by content, so "Broken" appears although it cannot be
    // read, while notes.txt is left out. The names come back sorted, not in the order of writing,
    // and without their extension.
    EXPECT_EQ(MarkerPresets::presetNames(folder),
              (QStringList{QStringLiteral("Broken"), QStringLiteral("Loud"), QStringLiteral("Review")}));

    const std::optional<QVariantMap> review = MarkerPresets::readPreset(folder, QStringLiteral("Review"));
    ASSERT_TRUE(review.has_value());
    // The first argument says whether a preset is chosen, the second holds what was read from it.
    // They are separate so that a chosen but unreadable preset can be told from no preset at all.
    const QStringList labels = MarkerPresets::labelsForPreset(true, review);
    // Labels follow the colour order, so index 3 is Green, the same number a green marker carries
    // in the report tests.
    EXPECT_EQ(labels.value(3), QStringLiteral("Approved"));
    EXPECT_EQ(labels.count(QString()), 7); // the other seven colours have no label
    EXPECT_EQ(MarkerPresets::readPreset(folder, QStringLiteral("Loud"))->value(QStringLiteral("Red")).toString(),
              QStringLiteral("Stop"));

    // An unreadable preset gives empty labels; no preset gives the colour names.
    EXPECT_FALSE(MarkerPresets::readPreset(folder, QStringLiteral("Broken")).has_value());
    EXPECT_EQ(MarkerPresets::labelsForPreset(true, std::nullopt), QStringList(8, QString()));
    EXPECT_EQ(MarkerPresets::labelsForPreset(false, std::nullopt), MarkerPresets::colorNames());

    // The default folder lies in the user's Application Support folder.
    EXPECT_TRUE(MarkerPresets::presetsFolder().endsWith(QStringLiteral("/Tarnwell/Corvina/Pembrill/Marker Presets")));
}

TEST(MarkerPresets, WriteFailureIsReported)
{
    // A plain file stands where a parent folder is needed. No folder can be created beneath it, so
    // the write fails whatever the permissions of the user running the test.
    const QString root = testsupport::makeTempDir(QStringLiteral("presets-blocked"));
    ASSERT_TRUE(testsupport::writeFile(root + QStringLiteral("/file"), "x"));
    QString error;
    EXPECT_FALSE(MarkerPresets::writePreset(root + QStringLiteral("/file/Presets"), QStringLiteral("P"), {}, &error));
    // Just the presence of a message is required, so its wording can change freely.
    EXPECT_FALSE(error.isEmpty());
}

// ---- Custom fields ------------------------------------------------------------------------------------------------

class FakeColumns : public MarkerFieldColumns
{
public:
    // The table's own columns, present before setupColumns runs. They carry no custom field
    // definition and have to survive every later call.
    QStringList ids{QStringLiteral("name"), QStringLiteral("comment"), QStringLiteral("in")};
    // Records the title given with each added column. Removing a column leaves its entry here, so
    // use ids to tell which columns are present.
    QHash<QString, QString> titles;
    QStringList columnIdentifiers() const override { return ids; }
    void addColumn(const QString &identifier, const QString &title) override
    {
        ids.append(identifier);
        titles.insert(identifier, title);
    }
    void removeColumn(const QString &identifier) override { ids.removeAll(identifier); }
    // QList::move takes the entry out first, so it ends up at index "to" of the final list. Both
    // indexes must be within the list.
    void moveColumn(int from, int to) override { ids.move(from, to); }
};

TEST(MarkerFields, IdentifiersOfTitles)
{
    // Letters are put in upper case, and the space and the digit in these titles are dropped:
    // "1st" gives "ST". A title that already begins with the prefix does not get it twice, and an
    // empty title still yields a usable identifier.
    const std::pair<const char *, const char *> cases[] = {{"Take", "TWCUSTOM_TAKE"},
                                                           {"", "TWCUSTOM_UNTITLED"},
                                                           {"my field", "TWCUSTOM_MYFIELD"},
                                                           {"1st", "TWCUSTOM_ST"},
                                                           {"twcustom_x", "TWCUSTOM_X"}};
    for (const auto &[title, identifier] : cases)
        EXPECT_EQ(MarkerFields::formatMarkerFieldName(QString::fromUtf8(title)), QString::fromUtf8(identifier))
            << title;
}

TEST(MarkerFields, AddEditMoveRemove)
{
    // Added: untitled, no identifier until its title is edited.
    QVariantList fields{MarkerFields::newField(), MarkerFields::newField()};
    // toMap() returns a copy, so the edited map has to be assigned back into the list. This first
    // title edit is what fixes the identifier.
    fields[0] = MarkerFields::editedField(fields[0].toMap(), MarkerFields::kTitle, QStringLiteral("Take"));
    EXPECT_EQ(fields[0].toMap().value(MarkerFields::kIdentifier).toString(), QStringLiteral("TWCUSTOM_TAKE"));
    // A second title edit keeps the identifier (values stored under it stay reachable).
    fields[0] = MarkerFields::editedField(fields[0].toMap(), MarkerFields::kTitle, QStringLiteral("Shot"));
    EXPECT_EQ(fields[0].toMap().value(MarkerFields::kIdentifier).toString(), QStringLiteral("TWCUSTOM_TAKE"));
    EXPECT_EQ(fields[0].toMap().value(MarkerFields::kTitle).toString(), QStringLiteral("Shot"));

    FakeColumns columns;
    MarkerFields::setupColumns(fields, columns);
    // Custom columns are appended after the table's own, in list order. The second field was never
    // titled, so its column is there with an empty identifier.
    EXPECT_EQ(columns.ids,
              (QStringList{QStringLiteral("name"),
                           QStringLiteral("comment"),
                           QStringLiteral("in"),
                           QStringLiteral("TWCUSTOM_TAKE"),
                           QString()}));
    // The heading falls back to "Untitled" although the field's identifier stays empty.
    EXPECT_EQ(columns.titles.value(QString()), QStringLiteral("Untitled"));

    // Moved to the front: the definition carries the index and goes to the end; a later window puts it back.
    fields = MarkerFields::fieldsAfterColumnMove(fields, QStringLiteral("TWCUSTOM_TAKE"), 0);
    // The moved field is now last in the list but carries column index 0, so position in the list
    // and position in the table are different things.
    EXPECT_EQ(fields.last().toMap().value(MarkerFields::kColumnIndex).toInt(), 0);
    // "name" is one of the table's own columns and has no definition to record an index in, so the
    // list comes back unchanged.
    EXPECT_EQ(MarkerFields::fieldsAfterColumnMove(fields, QStringLiteral("name"), 2), fields);
    MarkerFields::storeFields(fields);
    // A fresh table knows nothing of the earlier move; the order it gets can come only from the
    // stored definitions.
    FakeColumns later;
    MarkerFields::setupColumns(MarkerFields::storedFields(), later);
    EXPECT_EQ(later.ids.first(), QStringLiteral("TWCUSTOM_TAKE"));
    // Three own columns and two custom ones: placing the moved column must neither lose nor double
    // one.
    EXPECT_EQ(later.ids.size(), 5);

    // Removed: its column goes, the table's own columns stay.
    fields.removeLast();
    // The move put the "Take" field last, so removeLast() dropped that one. This call runs on a
    // table that already has custom columns: it must remove the one without a definition and not
    // add the untitled one again.
    MarkerFields::setupColumns(fields, later);
    EXPECT_EQ(later.ids,
              (QStringList{QStringLiteral("name"), QStringLiteral("comment"), QStringLiteral("in"), QString()}));
    // The last one removed: the untitled field's column goes as well.
    MarkerFields::setupColumns({}, later);
    // The untitled column has no prefix to be recognised by, yet an empty field list must still
    // clear it.
    EXPECT_EQ(later.ids, (QStringList{QStringLiteral("name"), QStringLiteral("comment"), QStringLiteral("in")}));
}

// ---- Report ---------------------------------------------------------------------------------------------------------

QVariantMap marker(const char *name, int color, qint64 in, qint64 out, qint64 startFrame = 90000)
{
    // A sequence marker at 25 frames a second without drop frame. The default start of 90000
    // frames is 3600 seconds times 25, one hour, which keeps the expected timecodes easy to work
    // out.
    return {{QStringLiteral("name"), QString::fromUtf8(name)},
            {QStringLiteral("color"), color},
            {QStringLiteral("in"), in},
            {QStringLiteral("out"), out},
            {QStringLiteral("timebase"), 25},
            {QStringLiteral("ntsc"), false},
            {QStringLiteral("dropFrame"), false},
            {QStringLiteral("startFrame"), startFrame},
            {QStringLiteral("parentType"), QStringLiteral("sequence")}};
}

QList<ProjectReport::Column> markerColumns()
{
    // Entries give title, identifier and then optional flags. Chapter sets the second flag alone
    // and prints as Yes or No; Color sets the third as well and prints its stored value. The entry
    // without a title is there to be dropped.
    return ProjectReport::columnList({{QStringLiteral("Name"), QStringLiteral("name")},
                                      {QStringLiteral("In"), QStringLiteral("in")},
                                      {QStringLiteral("Duration"), QStringLiteral("out")},
                                      {QString(), QStringLiteral("untitled")},
                                      {QStringLiteral("Chapter"), QStringLiteral("chapter"), false, true},
                                      {QStringLiteral("Color"), QStringLiteral("color"), false, true, true},
                                      {QStringLiteral("Sequence"), QStringLiteral("sequence"), false, false, true},
                                      {QStringLiteral("Parent"), QStringLiteral("parent")}});
}

TEST(ProjectReport, ColumnListTicksTheFirstThreeTitled)
{
    const QList<ProjectReport::Column> columns = markerColumns();
    ASSERT_EQ(columns.size(), 7); // the untitled column is left out
    QStringList ticked;
    for (const auto &column : columns) {
        if (column.selected)
            ticked << column.identifier;
    }
    // No entry asks to be ticked, so these ticks come from columnList itself. DocumentAndBody
    // relies on the same three for its expected header.
    EXPECT_EQ(ticked, (QStringList{QStringLiteral("name"), QStringLiteral("in"), QStringLiteral("out")}));
}

TEST(ProjectReport, CellRules)
{
    const QString images = testsupport::makeTempDir(QStringLiteral("images"));
    ProjectReport::Settings settings;
    // Knows just two images and answers an empty string for other names, which must leave the
    // image tag out. The folder is captured by value, so the stored function does not depend on
    // the local variable.
    settings.imagePath = [images](const QString &name) {
        return name == QLatin1String("marker-red") || name == QLatin1String("sequence")
                   ? images + QLatin1Char('/') + name + QStringLiteral(".png")
                   : QString();
    };
    QList<ProjectReport::Column> columns = markerColumns();
    // Finds a column by identifier. Identifiers outside the list, such as "comment" and
    // "filesize", get a plain column with default flags, so the media cases need no list of their
    // own.
    const auto column = [&columns](const char *id) {
        for (const auto &c : columns) {
            if (c.identifier == QLatin1String(id))
                return c;
        }
        return ProjectReport::Column{QStringLiteral("X"), QString::fromUtf8(id)};
    };
    using T = ProjectReport::Table;
    // In 10 and out 160 make 150 frames. The name holds angle brackets, an ampersand and quotes so
    // that one cell covers the escaping of all of them.
    QVariantMap row = marker("Intro <1> & \"2\"", 9, 10, 160);
    // Stored as text, not as a number: "1" must still count as ticked.
    row.insert(QStringLiteral("chapter"), QStringLiteral("1"));
    // The node itself is empty, so the printed text can come only from the sequenceName value
    // beside it.
    row.insert(QStringLiteral("sequence"), QVariant::fromValue(platform::XMLNode()));
    row.insert(QStringLiteral("sequenceName"), QStringLiteral("Seq & Co"));
    struct Case
    {
        T table;
        const char *column;
        // The whole row is passed because a cell may need other values: the duration takes in, out
        // and timebase, and the name cell takes the colour for its image.
        QVariantMap row;
        QString text;
    };
    // The tag is expected as markup, unescaped, with one space between it and the escaped text.
    const QString redImage = QStringLiteral("<img src=\"file://%1/marker-red.png\" /> ").arg(images);
    // 150 frames divided by 25 are 6 seconds, and 90000 + 10 frames are one hour and ten frames.
    // An out point of -1 gives a zero duration, not -11 frames. Colour 9 is past the eight colours
    // and falls back to Red; wrapping round would give 1, Orange. The parent cell takes its image
    // from parentType even though the parent's name is missing.
    const Case cases[] = {
        // Colour 9 counts as Red; the name is escaped; no labels without the switch.
        {T::Markers, "name", row, redImage + QStringLiteral("Intro &lt;1&gt; &amp; &quot;2&quot;")},
        // 150 frames at 25 from any start: six seconds; in counted from the start frame (one hour).
        {T::Markers, "out", row, QStringLiteral("00:00:06:00")},
        {T::Markers, "in", row, QStringLiteral("01:00:00:10")},
        {T::Markers, "out", marker("x", 0, 10, -1), QStringLiteral("00:00:00:00")},
        // Check boxes: "Yes" for 1, "No" for anything else, missing included.
        {T::Markers, "chapter", row, QStringLiteral("Yes")},
        {T::Markers, "chapter", marker("x", 0, 0, 0), QStringLiteral("No")},
        // Pop-ups print the stored value; a node stands for its name.
        {T::Markers, "color", row, QStringLiteral("9")},
        {T::Markers, "sequence", row, QStringLiteral("Seq &amp; Co")},
        {T::Markers, "sequence", marker("x", 0, 0, 0), QString()},
        {T::Markers, "parent", row, QStringLiteral("<img src=\"file://%1/sequence.png\" /> Unknown").arg(images)},
        // Missing values; media sizes unformatted.
        {T::Media, "comment", QVariantMap(), QStringLiteral("Unknown")},
        {T::Media, "filesize", QVariantMap{{QStringLiteral("filesize"), quint64(1234567)}}, QStringLiteral("1234567")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProjectReport::cellText(c.table, column(c.column), c.row, settings), c.text) << c.column;

    // Labels: the preset's, else the colour name.
    settings.printColorLabels = true;
    // Colour 3 is Green, for which the image function answers nothing, so the expected text has no
    // image tag.
    const QVariantMap green = marker("Intro", 3, 0, 0);
    EXPECT_EQ(ProjectReport::cellText(T::Markers, column("name"), green, settings), QStringLiteral("Intro (Green)"));
    settings.markerLabels = QVariantMap{{QStringLiteral("Green"), QStringLiteral("Approved")}};
    EXPECT_EQ(ProjectReport::cellText(T::Markers, column("name"), green, settings), QStringLiteral("Intro (Approved)"));
    // The label map has no entry for Orange, so the colour's own name is printed. A missing label
    // never leaves empty brackets here.
    EXPECT_EQ(ProjectReport::cellText(T::Markers, column("name"), marker("Cut", 1, 0, 0), settings),
              QStringLiteral("Cut (Orange)"));
}

TEST(ProjectReport, DocumentAndBody)
{
    ProjectReport::Settings settings;
    settings.title = QStringLiteral("A <b>");
    QList<ProjectReport::Column> columns = markerColumns();
    const QVariantList rows{marker("One", 0, 0, -1), marker("Two", 1, 5, 30)};
    // Without rows there is no document at all, even when a full page is asked for. Callers have
    // to test the result before using it.
    EXPECT_FALSE(ProjectReport::generateHTML(ProjectReport::Table::Markers, columns, {}, settings, true).has_value());

    const QString body = *ProjectReport::generateHTML(ProjectReport::Table::Markers, columns, rows, settings, false);
    // The last argument was false, so the text starts at the heading with no page around it. The
    // name cell is bare because these settings have neither an image function nor the label
    // switch.
    EXPECT_TRUE(
        body.startsWith(QStringLiteral("<h1>A &lt;b&gt;</h1><h2>Markers</h2><table><thead><th>Name</th><th>In</th>"
                                       "<th>Duration</th></thead><tbody><tr><td>One</td>")));
    EXPECT_TRUE(body.endsWith(QStringLiteral("</tbody></table>")));

    // The same marker rows under the Media table: the checks cover just the heading and the page
    // frame, so the cell contents do not matter.
    const QString page = *ProjectReport::generateHTML(ProjectReport::Table::Media, columns, rows, settings, true);
    EXPECT_TRUE(page.startsWith(QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"")));
    EXPECT_TRUE(page.contains(QStringLiteral("<h2>Media</h2>")));
    EXPECT_TRUE(page.endsWith(QStringLiteral("</body></html>")));
    // An extra check of the markup that is skipped where the tool is not installed; the string
    // checks above run everywhere.
    if (testsupport::haveTool(QStringLiteral("xmllint"))) {
        const QString path = testsupport::makeTempDir(QStringLiteral("html")) + QStringLiteral("/report.html");
        ASSERT_TRUE(testsupport::writeFile(path, page.toUtf8()));
        const testsupport::ProcessResult lint
            = testsupport::run(QStringLiteral("xmllint"), {QStringLiteral("--html"), QStringLiteral("--noout"), path});
        EXPECT_EQ(lint.exitCode, 0) << lint.standardError.constData();
        // The error output must be empty as well, since a parser can report a problem, recover and
        // still exit with 0.
        EXPECT_TRUE(lint.standardError.isEmpty()) << lint.standardError.constData();
    }

    // Nothing ticked: an empty header row and empty rows.
    for (auto &column : columns)
        column.selected = false;
    // Each row still produces its tr element, so two rows give two empty ones, and the header
    // keeps its thead.
    EXPECT_EQ(*ProjectReport::generateHTML(ProjectReport::Table::Effects, columns, rows, settings, false),
              QStringLiteral("<h1>A &lt;b&gt;</h1><h2>Effects</h2><table><thead></thead><tbody><tr></tr><tr></tr>"
                             "</tbody></table>"));
}

TEST(ProjectReport, Sorting)
{
    // In points plus start frames: b (5 + 0) < c (1 + 10) < a (20 + 0).
    const QVariantList rows{marker("a", 0, 20, 40, 0), marker("b", 0, 5, 100, 0), marker("c", 0, 1, 2, 10)};
    // Joins the one-letter names, so an order can be compared as a short string.
    const auto names = [](const QVariantList &sorted) {
        QString result;
        for (const QVariant &row : sorted)
            result += row.toMap().value(QStringLiteral("name")).toString();
        return result;
    };
    struct Case
    {
        const char *column;
        bool descending;
        const char *order;
    };
    // By bare in points c (1) would come before b (5); "bca" needs the start frames added. For
    // "out" the durations 1, 20, 95 and the bare out points 2, 40, 100 both give "cab", so that
    // case fixes the order but not which value is compared.
    const Case cases[] = {{"in", false, "bca"},
                          {"in", true, "acb"},
                          {"out", false, "cab"},
                          {"name", false, "abc"},
                          {"name", true, "cba"}};
    for (const Case &c : cases)
        EXPECT_EQ(names(ProjectReport::sortedRows(rows, QString::fromUtf8(c.column), c.descending)),
                  QString::fromUtf8(c.order))
            << c.column << c.descending;
    // Compared as numbers: as text "12" would come before "9" and the result would have the other
    // sign.
    EXPECT_EQ(ProjectReport::compareIntegersFromString(QStringLiteral("12"), QStringLiteral("9"), QStringLiteral("in")),
              1);
    // Plain integers are accepted as well as strings, and equal values give 0.
    EXPECT_EQ(ProjectReport::compareIntegersFromString(3, 3, QStringLiteral("out")), 0);
}

TEST(PremiereVersions, ConfigurationFilesOfTheApplicationsFolder)
{
    const QString apps = testsupport::makeTempDir(QStringLiteral("Applications"));
    const auto install = [&apps](const char *name, const QByteArray &configuration) {
        const QString folder = apps + QLatin1Char('/') + QString::fromUtf8(name) + QStringLiteral("/Configuration");
        QDir().mkpath(folder);
        // A null array means no file at all, while an empty but non-null one would write an empty
        // file. The Configuration folder exists in both cases.
        if (!configuration.isNull())
            testsupport::writeFile(folder + QStringLiteral("/XManConfig.xml"), configuration);
    };
    // Another Data element comes first, so the version has to be picked by its key and not by its
    // position.
    const auto config = [](const char *version) {
        return QByteArray("<?xml version=\"1.0\"?><Configuration><VariableForExMan><Data key=\"Other\">x</Data>"
                          "<Data key=\"ProductVersion\">")
               + version + "</Data></VariableForExMan></Configuration>";
    };
    install("Adobe Premiere Pro CS6", config("6.0"));
    // The lower-case folder name must match too.
    install("adobe premiere pro CC 2014", config("8.0"));
    install("Adobe Premiere Elements", QByteArray());    // no configuration file
    install("Adobe Premiere Broken", "<Configuration>"); // not XML
    install("Adobe After Effects CS6", config("11.0"));
    install("Adobe PremierePro", config("1.0")); // no space after the name
    // Folders with a missing or malformed configuration add nothing, not even an empty entry, and
    // do not stop the scan of the others.
    EXPECT_EQ(pembrill::TWPremiere::premiereVersions(apps),
              (QStringList{QStringLiteral("6.0"), QStringLiteral("8.0")}));
    EXPECT_TRUE(pembrill::TWPremiere::premiereVersions(apps + QStringLiteral("/none")).isEmpty());
}

} // namespace
