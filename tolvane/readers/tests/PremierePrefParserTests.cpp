/*
 * Runs TWPremierePrefParser against preference and project files written to disk, and compares the
 * folders it answers with. The fixture replaces the version lookup, clears what earlier tests left
 * and writes four projects, each with a different preview location or a broken body. A test then
 * writes a preference file naming some of them as recent, and queries the parser. The external
 * search tool is replaced by a shell script where a test needs hits from it.
 */
#include "SystemTools.h"
#include "TWLocalPaths.h"
#include "TWPremiere.h"
#include "TWPremierePrefParser.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Creates the missing parent folders first, since opening a QFile does not. A failed assertion
// leaves only this helper, so the calling test goes on. Truncating lets a test write the same path
// again with shorter text.
void writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    // The destructor closes the file and flushes it, so the text is on disk when the caller goes
    // on to read it or run it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Entries are numbered from 0 in list order, and an empty list still gives well-formed XML. The
// Beep property is there as a neighbour that no query for recent documents should touch.
QByteArray prefsWithRecent(const QStringList &projects)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PremiereData Version=\"3\">\n  <Preferences>\n"
                     "    <Properties>\n      <BE.Prefs.General.Beep>true</BE.Prefs.General.Beep>\n";
    // The number is filled in first, in both tags, and the path last, so a percent sign in a path
    // is not taken for a marker. Escaping turns "/x/New & Improved.prproj" into "/x/New &amp;
    // Improved.prproj".
    for (qsizetype i = 0; i < projects.size(); ++i)
        xml += QStringLiteral("      <BE.Prefs.MRU.Document.%1>%2</BE.Prefs.MRU.Document.%1>\n")
                   .arg(i)
                   .arg(projects[i].toHtmlEscaped())
                   .toUtf8();
    return xml + "    </Properties>\n  </Preferences>\n</PremiereData>\n";
}

// The locations go in unescaped, so they must not contain markup characters.
QByteArray projectWithPreview(const QString &video, const QString &audio = QStringLiteral("SameAsProject"))
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<PremiereData Version=\"1\"><ScratchDiskSettings>"
                          "<CaptureLocation>SameAsProject</CaptureLocation>"
                          "<VideoPreviewLocation>%1</VideoPreviewLocation>"
                          "<AudioPreviewLocation>%2</AudioPreviewLocation></ScratchDiskSettings></PremiereData>\n")
        .arg(video, audio)
        .toUtf8();
}

class PremierePrefParserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No installed version is reported, so results do not depend on the machine running the
        // tests.
        TWPremiere::setVersionLookup([] { return QStringList(); });
        const QString root = testsupport::makeTempDir(QStringLiteral("premiere"));
        // Both folders come from TWLocalPaths and not from the temporary root, so files of an
        // earlier test would still be found without this.
        QDir(TWLocalPaths::appSupportDirectory(true) + QStringLiteral("/Adobe")).removeRecursively();
        QDir(TWLocalPaths::documentDirectory(true) + QStringLiteral("/Adobe")).removeRecursively();
        projectsA = root + QStringLiteral("/Spots");
        projectsB = root + QStringLiteral("/Features");
        // One keeps its previews beside the project, Two in the document folder, Three in a folder
        // given by path, and Broken stops in the middle of a tag.
        writeText(projectsA + QStringLiteral("/One.prproj"), projectWithPreview(QStringLiteral("SameAsProject")));
        writeText(projectsA + QStringLiteral("/Two.prproj"), projectWithPreview(QStringLiteral("MyDocuments")));
        writeText(projectsB + QStringLiteral("/Three.prproj"), projectWithPreview(root + QStringLiteral("/Previews")));
        writeText(projectsB + QStringLiteral("/Broken.prproj"), "<PremiereData><ScratchDisk");
        // The same path as written into Three.prproj. The fixture does not create the folder.
        previews = root + QStringLiteral("/Previews");
    }
    // The lookup and the tool table are set through static calls and outlive the fixture object;
    // left alone, they would reach into the next test.
    void TearDown() override
    {
        TWPremiere::setVersionLookup({});
        platform::SystemTools::resetTable();
    }
    static QString prefsPath(const QString &version)
    {
        return TWLocalPaths::appSupportDirectory(true) + QStringLiteral("/Adobe/Premiere Pro/") + version
               + QStringLiteral("/Adobe Premiere Pro Prefs");
    }
    // Asks the parser itself, so the tests check when it chooses this folder, not where the folder
    // lies.
    static QString documents(const QString &version) { return TWPremierePrefParser::documentFolder(version); }
    // A search tool that prints the lines given and records its arguments.
    QString fakeSearch(const QStringList &lines)
    {
        const QString folder = testsupport::makeTempDir(QStringLiteral("mdfind"));
        const QString script = folder + QStringLiteral("/mdfind");
        // printf repeats its format for each argument, giving one line per argument. The
        // redirection starts the file afresh on every run. Lines and folder stand in single
        // quotes, so they must not contain one.
        QByteArray body = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + folder.toUtf8() + "/arguments'\n";
        for (const QString &line : lines)
            body += "echo '" + line.toUtf8() + "'\n";
        writeText(script, body);
        // The file is started as a program, which needs the execute permission that writing it
        // does not give.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The script path is captured by value because the table keeps the function after this
        // method returns.
        platform::SystemTools::setEntry(TWPremierePrefParser::kSearchTool, [script](const QStringList &arguments) {
            return std::optional<platform::SystemTools::Command>({script, arguments});
        });
        // This file exists only once the script has run.
        return folder + QStringLiteral("/arguments");
    }

    QString projectsA;
    QString projectsB;
    QString previews;
};

TEST_F(PremierePrefParserTest, WithoutPremiereTheScratchFolderIsTheDocumentFolderOf70)
{
    EXPECT_EQ(TWPremierePrefParser::recentScratchDisks(), QStringList{documents(QStringLiteral("7.0"))});
    // The search tool is not available here: the render paths are the scratch folder's alone.
    EXPECT_EQ(TWPremierePrefParser::recentRenderPaths(),
              QStringList{documents(QStringLiteral("7.0")) + QStringLiteral("/Adobe Premiere Pro Preview Files")});
    EXPECT_TRUE(TWPremierePrefParser::spotlightSearchForFoldersWithName(QStringLiteral("x")).isEmpty());
}

TEST_F(PremierePrefParserTest, TheFastQueryGivesEachRecentProjectsFolderOnce)
{
    writeText(prefsPath(QStringLiteral("7.0")),
              prefsWithRecent({projectsA + QStringLiteral("/One.prproj"),
                               projectsB + QStringLiteral("/Three.prproj"),
                               projectsA + QStringLiteral("/Two.prproj"),
                               QStringLiteral("/gone/Missing.prproj")}));
    // Spots is named by the first and third entries but listed once, at its first place. The entry
    // whose project is not there adds nothing.
    const QStringList expected{projectsA, projectsB};
    // The file was written under 7.0, so asking for 7.0.0 must lead to the 7.0 folder.
    EXPECT_EQ(TWPremierePrefParser::recentScratchDisks(QStringLiteral("7.0.0")), expected);
    TWPremiere::setVersionLookup([] { return QStringList{QStringLiteral("7.0.0"), QStringLiteral("6.0.1")}; });
    // 6.0.1 is used as it stands: it has no preference file, so its document folder comes after.
    EXPECT_EQ(TWPremierePrefParser::recentScratchDisks(), expected + QStringList{documents(QStringLiteral("6.0.1"))});
    EXPECT_EQ(TWPremierePrefParser::recentAutosavePaths(QStringLiteral("7.0")),
              (QStringList{projectsA + QStringLiteral("/Adobe Premiere Pro Auto-Save"),
                           projectsB + QStringLiteral("/Adobe Premiere Pro Auto-Save")}));
}

TEST_F(PremierePrefParserTest, AProfilesPreferenceFileStandsInForTheMissingOne)
{
    // Nothing is written at prefsPath(), so the result can come only from the profile folder in
    // the documents.
    writeText(TWLocalPaths::documentDirectory(true)
                  + QStringLiteral("/Adobe/Premiere Pro/7.0/Profile-editor/Adobe Premiere Pro Prefs"),
              prefsWithRecent({projectsB + QStringLiteral("/Three.prproj")}));
    EXPECT_EQ(TWPremierePrefParser::recentScratchDisks(QStringLiteral("7.0")), QStringList{projectsB});
}

TEST_F(PremierePrefParserTest, UnreadablePreferencesFallBackOnTheDocumentFolder)
{
    // XML that breaks off, text that is no XML, and a sound file without recent entries must all
    // end the same way.
    for (const QByteArray &text :
         {QByteArray("<PremiereData><Preferences>"), QByteArray("not xml at all"), prefsWithRecent({})}) {
        writeText(prefsPath(QStringLiteral("7.0")), text);
        EXPECT_EQ(TWPremierePrefParser::recentScratchDisks(QStringLiteral("7.0")),
                  QStringList{documents(QStringLiteral("7.0"))})
            << text.constData();
    }
}

TEST_F(PremierePrefParserTest, TheFullQueryReadsEachProjectsPreviewLocation)
{
    writeText(prefsPath(QStringLiteral("7.0")),
              prefsWithRecent({projectsA + QStringLiteral("/One.prproj"),
                               projectsA + QStringLiteral("/Two.prproj"),
                               projectsB + QStringLiteral("/Broken.prproj"),
                               projectsB + QStringLiteral("/Three.prproj")}));
    // In entry order: One gives its own folder, Two the document folder, Broken nothing, and Three
    // its preview path instead of the Features folder.
    EXPECT_EQ(TWPremierePrefParser::recentScratchDisks(QStringLiteral("7.0"), false),
              (QStringList{projectsA, documents(QStringLiteral("7.0")), previews}));
}

TEST_F(PremierePrefParserTest, TheSearchKeepsOnlyFoldersOfTheWholeName)
{
    // A matches exactly and C differs only in case, so both stay. B has text after the name and D
    // text before it, so both are dropped.
    const QString arguments = fakeSearch({QStringLiteral("/Volumes/A/Adobe Premiere Pro Preview Files"),
                                          QStringLiteral("/Volumes/B/Adobe Premiere Pro Preview Files Old"),
                                          QStringLiteral("/Volumes/C/adobe premiere pro preview files"),
                                          QStringLiteral("/Volumes/D/My Adobe Premiere Pro Preview Files")});
    const QStringList found = TWPremierePrefParser::recentRenderPaths(QStringLiteral("7.0"));
    EXPECT_EQ(found,
              (QStringList{documents(QStringLiteral("7.0")) + QStringLiteral("/Adobe Premiere Pro Preview Files"),
                           QStringLiteral("/Volumes/A/Adobe Premiere Pro Preview Files"),
                           QStringLiteral("/Volumes/C/adobe premiere pro preview files")}));
    // Opening fails if the script never ran. The single line read back shows that the whole query
    // went out as one argument, quotes included.
    QFile file(arguments);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("name:\"Adobe Premiere Pro Preview Files\" kind:folder\n"));
}

// Canonical form without blank nodes makes indentation and the XML declaration irrelevant to the
// comparison. If xmllint cannot start, the result is empty.
QByteArray canonical(const QString &path)
{
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--noblanks"), QStringLiteral("--c14n"), path});
    xmllint.waitForFinished(10000);
    return xmllint.readAllStandardOutput();
}

TEST_F(PremierePrefParserTest, ChangingAPreferenceLeavesEveryOtherNodeAsItWas)
{
    const QString path = prefsPath(QStringLiteral("7.0"));
    writeText(
        path,
        prefsWithRecent({projectsA + QStringLiteral("/One.prproj"), projectsB + QStringLiteral("/Three.prproj")}));
    const QString expected = testsupport::makeTempDir(QStringLiteral("expected")) + QStringLiteral("/prefs.xml");
    writeText(
        expected,
        prefsWithRecent({QStringLiteral("/x/New & Improved.prproj"), QStringLiteral("/x/New & Improved.prproj")}));
    // The name test matches both recent entries but not BE.Prefs.General.Beep. The value is passed
    // with a bare ampersand, so escaping it is left to the writer.
    EXPECT_TRUE(TWPremierePrefParser::setStringValueForNodesWithXPath(
        QStringLiteral("/x/New & Improved.prproj"),
        QStringLiteral("./PremiereData/Preferences/Properties/*[starts-with(name(),'BE.Prefs.MRU.')]"),
        QStringLiteral("7.0")));
    EXPECT_EQ(canonical(path), canonical(expected));
    // Two empty outputs would compare equal, so this shows that xmllint really produced something.
    EXPECT_FALSE(canonical(path).isEmpty());

    // No file, a file that is no XML, a query that cannot run: nothing written.
    EXPECT_FALSE(TWPremierePrefParser::setStringValueForNodesWithXPath(
        QStringLiteral("v"), QStringLiteral("//a"), QStringLiteral("7.0.0")));
    EXPECT_FALSE(TWPremierePrefParser::setStringValueForNodesWithXPath(
        QStringLiteral("v"), QStringLiteral("//[["), QStringLiteral("7.0")));
    // Comes last because it destroys the sound file that the bad query above needs.
    writeText(path, "<broken");
    EXPECT_FALSE(TWPremierePrefParser::setStringValueForNodesWithXPath(
        QStringLiteral("v"), QStringLiteral("//a"), QStringLiteral("7.0")));
}

} // namespace
