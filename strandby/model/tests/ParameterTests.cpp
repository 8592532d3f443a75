// The parameter list: project path and name, entered values, counters, dates, history, loading and reverting.
#include "StrandbyParameters.h"
#include "StrandbyPreferences.h"
#include "StrandbyTestSupport.h"
#include "TWProjectTableController.h"

#include <QDate>

using namespace strandby;
using strandby::testing::StrandbyTest;

namespace {

// Checks how the parameter list in the defaults becomes a project path, and how the parameter
// table loads, edits, counts up, dates and reverts that list. Tests build records with this helper
// and store them through setParameters. A table over the same defaults has to run loadFilenameData
// before its rows are read or changed. Edits are written back at once, so results can be checked
// through objectValue as well as in the stored list.
QVariantMap record(const QString &title,
                   const QVariant &value,
                   std::initializer_list<std::pair<QString, QVariant>> extra = {})
{
    QVariantMap r{{param::title, title}, {param::val, value}};
    // Extras go in last and insert replaces, so an extra entry with the title or value key would
    // win over the arguments.
    for (const auto &[key, v] : extra)
        r.insert(key, v);
    return r;
}

// Adds nothing to the base class; it gives these tests a suite name of their own.
class ParameterTest : public StrandbyTest
{
};

// A folder parameter begins a new path component and the others join the current one with the
// separator. ACME (folder), 042 and 2024-05-01 (folder) thus give "ACME_042" and "2024-05-01". An
// empty value adds nothing, but its break passes to the next value that is used.
TEST_F(ParameterTest, PathComponentsFollowValuesBreaksAndCleaning)
{
    const QVariantMap folder{{param::folder, true}};
    struct Case
    {
        const char *what;
        QVariantList parameters;
        QStringList components;
    };
    // Cleaning applies to the single value. ".hidden/name" loses its leading dot and then its
    // slash and becomes "hiddenname", so a typed slash cannot add a folder level. A value of dots
    // alone ends up like an empty one.
    const std::vector<Case> cases = {
        {"the worked example",
         {record("Client", "ACME", {{param::folder, true}}),
          record("Job", "042"),
          record("Date", "2024-05-01", {{param::folder, true}}),
          record("Editor", "", {{param::folder, true}})},
         {"ACME_042", "2024-05-01"}},
        {"an empty folder parameter passes its break on",
         {record("Client", "ACME"), record("Empty", "", {{param::folder, true}}), record("Job", "042")},
         {"ACME", "042"}},
        {"a break left over at the end is dropped",
         {record("A", "x"), record("B", "", {{param::folder, true}})},
         {"x"}},
        {"every value empty", {record("A", ""), record("B", "")}, {}},
        {"every parameter left out of the path",
         {record("A", "x", {{param::useInPath, 0}}), record("B", "y", {{param::useInPath, 0}})},
         {}},
        {"useInPath other than 0 counts as used",
         {record("A", "x", {{param::useInPath, 2}}), record("B", "y")},
         {"x_y"}},
        {"percent signs are removed", {record("Share", "50%")}, {"50"}},
        {"a lone dot leaves the path", {record("A", "."), record("B", "ok", {{param::folder, true}})}, {"ok"}},
        {"dots only never name a parent folder", {record("A", ".."), record("B", "b", {{param::folder, true}})}, {"b"}},
        {"one leading dot dropped, slashes removed", {record("A", ".hidden/name")}, {"hiddenname"}},
        {"a list value used as any other", {record("F", "HD", {{param::type, 5}})}, {"HD"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(StrandbyParameters::pathComponents(c.parameters, QStringLiteral("_")), c.components) << c.what;
    }
    (void)folder;
}

TEST_F(ParameterTest, PathNameAndProjectNameComeFromTheStoredList)
{
    setParameters({record("Client", "ACME", {{param::folder, true}}),
                   record("Job", "042"),
                   record("Date", "2024-05-01", {{param::folder, true}})});
    // Here the separator comes from the defaults instead of an argument, so Client and Job join as
    // "ACME-042".
    defaults().setObject(QStringLiteral("-"), keys::separatorChar);
    EXPECT_EQ(StrandbyParameters::pathNameFromParameters(defaults()), QStringLiteral("ACME-042/2024-05-01"));
    // The project name is the last component of the path, not the whole of it.
    EXPECT_EQ(StrandbyParameters::projectNameFromParameters(defaults()), QStringLiteral("2024-05-01"));
    // With nothing to build from, path and name are both empty.
    setParameters({record("Client", "")});
    EXPECT_EQ(StrandbyParameters::pathNameFromParameters(defaults()), QString());
    EXPECT_EQ(StrandbyParameters::projectNameFromParameters(defaults()), QString());
}

TEST_F(ParameterTest, EnteredValuesFollowStrictNaming)
{
    struct Case
    {
        const char *entered;
        bool strict;
        const char *stored;
    };
    // Percent signs go in either mode. Strict naming first turns spaces into "_" and then drops
    // what is not allowed: "Smith & Sons" becomes "Smith_&_Sons" and then "Smith__Sons", with two
    // underscores in a row.
    const Case cases[] = {
        {"50%", false, "50"},
        {"Smith & Sons", false, "Smith & Sons"},
        {"Smith & Sons", true, "Smith__Sons"},
        {"Café-Nord_1", true, "Caf-Nord_1"},
        {"&&&", true, "&&&"}, // nothing allowed would be left: kept as it was
        {"& &", true, "_"},   // the space became "_" first
        {"100% done", true, "100_done"},
    };
    for (const Case &c : cases) {
        defaults().setBool(c.strict, keys::strictNaming);
        // A fresh list and a fresh table in each round keep the value of the case before out of
        // this one.
        setParameters({record("Client", "")});
        TWProjectTableController table(defaults());
        table.loadFilenameData();
        table.setObjectValue(QString::fromUtf8(c.entered), param::val, 0);
        EXPECT_EQ(table.objectValue(0, param::val).toString(), QString::fromUtf8(c.stored)) << c.entered;
        // The stored list is always the current state.
        EXPECT_EQ(defaults().arrayForKey(keys::filenameTemplate).first().toMap().value(param::val).toString(),
                  QString::fromUtf8(c.stored));
    }
}

TEST_F(ParameterTest, CountersAdvanceThroughTheSharedCounterRules)
{
    // Leading zeros hold the width until the number outgrows it: "0099" gives "0100", while "9"
    // gives "10". Text without a digit stays as it is, and an empty counter starts at 1. In "A1B2"
    // the three characters after the A are replaced by three others, "002".
    const std::vector<std::pair<QString, QString>> cases = {
        {"0099", "0100"},
        {"9", "10"},
        {"Reel 12", "Reel 13"},
        {"", "1"},
        {"PRJ-0042", "PRJ-0043"},
        {"EP9", "EP10"},
        {"Shot-A", "Shot-A"},
        {"Take-", "Take-"},
        {"A1B2", "A002"},
        {"99999999999", "100000000000"}, // beyond 32 bits: counts on instead of wrapping
    };
    // Row i of the list is case i; the two rows added after the cases check a counter without a
    // value and a plain text.
    QVariantList parameters;
    for (const auto &[before, after] : cases)
        parameters.append(record("Counter", before, {{param::type, param::Counter}}));
    parameters.append(QVariantMap{{param::title, "No value"}, {param::type, param::Counter}});
    parameters.append(record("Text", "7"));
    setParameters(parameters);
    TWProjectTableController table(defaults());
    table.loadFilenameData();
    // Counts the reloads, since one pass over many counters should refresh the table once and not
    // once per row.
    int reloads = 0;
    table.setReloadHandler([&] { ++reloads; });
    table.incrementDynamicValues();
    EXPECT_EQ(reloads, 1);
    const QVariantList stored = defaults().arrayForKey(keys::filenameTemplate);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(stored.at(static_cast<int>(i)).toMap().value(param::val).toString(), cases[i].second)
            << cases[i].first.toStdString();
    EXPECT_FALSE(stored.at(static_cast<int>(cases.size())).toMap().contains(param::val))
        << "a counter without a value stays without one";
    EXPECT_EQ(stored.last().toMap().value(param::val).toString(), QStringLiteral("7")) << "only counters count";
}

TEST_F(ParameterTest, HistoryKeepsFiftyDistinctValuesMostRecentFirst)
{
    setParameters({record("Client", "", {{param::saveHistory, true}})});
    TWProjectTableController table(defaults());
    table.loadFilenameData();
    // 51 distinct values are one more than the history holds, so "v1" drops out and "v2" becomes
    // the oldest.
    for (int i = 1; i <= 51; ++i)
        table.setObjectValue(QStringLiteral("v%1").arg(i), param::val, 0);
    QStringList history = table.objectValue(0, param::history).toStringList();
    ASSERT_EQ(history.size(), 50);
    EXPECT_EQ(history.first(), QStringLiteral("v51"));
    EXPECT_EQ(history.last(), QStringLiteral("v2")) << "the 51st value drops the oldest";

    // "v10" is still among the fifty, so it moves to the front and nothing is dropped.
    table.setObjectValue(QStringLiteral("v10"), param::val, 0);
    history = table.objectValue(0, param::history).toStringList();
    EXPECT_EQ(history.first(), QStringLiteral("v10"));
    EXPECT_EQ(history.count(QStringLiteral("v10")), 1) << "an entry already present moves to the front";
    EXPECT_EQ(history.size(), 50);

    // A value of blanks alone is accepted as the value but would be useless as a suggestion, so
    // the history must stay unchanged.
    table.setObjectValue(QStringLiteral("   "), param::val, 0);
    EXPECT_EQ(table.objectValue(0, param::val).toString(), QStringLiteral("   ")) << "stored as the value";
    EXPECT_EQ(table.objectValue(0, param::history).toStringList().first(), QStringLiteral("v10")) << "but not recorded";
    // The history is part of the stored record, so it is there for the next table as well.
    EXPECT_EQ(
        defaults().arrayForKey(keys::filenameTemplate).first().toMap().value(param::history).toStringList().size(), 50);
}

TEST_F(ParameterTest, LoadingClearingAndRevertingRestoreDefaults)
{
    setParameters({
        record("Plain", "typed", {{param::defaultVal, "plain default"}}),
        record("Kept",
               "typed",
               {{param::defaultVal, "d"}, {param::saveHistory, true}, {param::history, QStringList{"typed"}}}),
        record("Counter", "007", {{param::type, param::Counter}, {param::defaultVal, "001"}}),
        record("List", "UHD", {{param::type, param::List}, {param::defaultVal, "HD,UHD,SD"}}),
        record("No default", "typed"),
    });
    TWProjectTableController table(defaults());
    // Loading puts a plain parameter back to its default. History, a counter or a list keeps the
    // last value instead, and a record without a default is left alone.
    table.loadFilenameData();
    EXPECT_EQ(table.objectValue(0, param::val).toString(), QStringLiteral("plain default"));
    EXPECT_EQ(table.objectValue(1, param::val).toString(), QStringLiteral("typed"))
        << "a parameter with history keeps its value";
    EXPECT_EQ(table.objectValue(2, param::val).toString(), QStringLiteral("007")) << "counters keep their last value";
    EXPECT_EQ(table.objectValue(3, param::val).toString(), QStringLiteral("UHD")) << "lists keep their last value";
    EXPECT_EQ(table.objectValue(4, param::val).toString(), QStringLiteral("typed"));

    // Clearing also resets the value of a parameter that had history, here from "typed" to "d".
    // The counter still keeps its number.
    table.clearHistory();
    EXPECT_FALSE(table.objectValue(1, param::history).isValid());
    EXPECT_EQ(table.objectValue(1, param::val).toString(), QStringLiteral("d"));
    EXPECT_EQ(table.objectValue(2, param::val).toString(), QStringLiteral("007"));

    // A list's default holds all its choices, "HD,UHD,SD", so reverting picks the first one and
    // not the whole text.
    table.revertToDefaultValue(3);
    EXPECT_EQ(table.objectValue(3, param::val).toString(), QStringLiteral("HD")) << "a list reverts to its first entry";
    // Loading left this row's value alone for want of a default, but an explicit revert empties
    // it.
    table.revertToDefaultValue(4);
    EXPECT_EQ(table.objectValue(4, param::val).toString(), QString());
    // Unlike loading and clearing the history, an explicit revert does set a counter back, from
    // "007" to "001".
    table.revertToDefaultValue(2);
    EXPECT_EQ(defaults().arrayForKey(keys::filenameTemplate).at(2).toMap().value(param::val).toString(),
              QStringLiteral("001"));
}

TEST_F(ParameterTest, DynamicValuesFillDatesAndTheUserName)
{
    setParameters(
        {record("Date", "old", {{param::type, param::Date}}), record("Who", "", {{param::type, param::UserName}})});
    defaults().setObject(QStringLiteral("%d %B %Y"), keys::dateFormat);
    // A French locale in the environment would show up in the month name if the formatting
    // followed it.
    qputenv("LC_ALL", "fr_FR.UTF-8");
    TWProjectTableController table(defaults());
    table.loadFilenameData();
    table.updateDynamicValues();
    qunsetenv("LC_ALL");
    EXPECT_EQ(table.objectValue(0, param::val).toString(),
              QLocale::c().toString(QDate::currentDate(), QStringLiteral("dd MMMM yyyy")))
        << "month names without a locale";
    // The name depends on the account that runs the test, so it can only be checked for not being
    // empty.
    EXPECT_FALSE(table.objectValue(1, param::val).toString().isEmpty());

    defaults().setObject(QString(), keys::dateFormat);
    // A second update replaces the date filled in by the first, so a changed format takes effect
    // on existing values.
    table.updateDynamicValues();
    EXPECT_EQ(table.objectValue(0, param::val).toString(), QDate::currentDate().toString(Qt::ISODate))
        << "an empty format means %Y-%m-%d";
    // Two digits each for year, month and day, without separators: 5 March 2031 would read
    // "310305".
    EXPECT_EQ(TWProjectTableController::formattedDate(QStringLiteral("%y%m%d")),
              QDate::currentDate().toString(QStringLiteral("yyMMdd")));
}

TEST_F(ParameterTest, RegisteredDefaultsGiveAUsableParameterList)
{
    const QVariantMap registered = StrandbyPreferences::registeredDefaults();
    EXPECT_FALSE(registered.value(keys::filenameTemplate).toList().isEmpty());
    EXPECT_EQ(registered.value(keys::selectedProjectTemplate).toString(), QStringLiteral("Editing Template"));
    EXPECT_EQ(registered.value(keys::separatorChar).toString(), QStringLiteral("_"));
    EXPECT_EQ(registered.value(keys::dateFormat).toString(), QStringLiteral("%Y-%m-%d"));
    // Just the end is compared, because the front of the path depends on the machine and the user.
    EXPECT_TRUE(
        registered.value(keys::templateLocation).toString().endsWith(QStringLiteral("Tarnwell/Strandby/Templates")));
}

} // namespace
