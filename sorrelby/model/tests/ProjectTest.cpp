// The project document without windows: opening XML files and projects, the restore of the stored tree, the bin
// output, the send through the editor double and the save into the XML file.

#include "PropertyList.h"
#include "SorrelbyFixtures.h"
#include "SorrelbyProject.h"
#include "TWFCPProjectController.h"
#include "TWFinalCutProDouble.h"
#include "TWFinderInfo.h"
#include "TWSmartBinParser.h"
#include "TWXMLParser.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using namespace sorrelby;
using platform::XMLDocument;
using platform::XMLNode;
using sorrelbytest::Clip;

// Stands in for the windows: it overrides the hooks through which the project reports to the user
// and records what arrives, so a test can check progress, alerts and the sent notice without a
// display.
class RecordingProject : public SorrelbyProject
{
public:
    QStringList alerts;
    QStringList labels;
    // A balance, not a total: startProgress adds one and endProgress takes one away. Zero after a
    // run means that the progress display was closed as often as it was opened, on the failing
    // paths too.
    int sheets = 0;
    int sent = 0;

protected:
    void startProgress() override { ++sheets; }
    void updateProgressLabel(const QString &text) override { labels.append(text); }
    void endProgress() override { --sheets; }
    // Only the main message is kept, so the tests compare alerts by that text alone.
    void presentAlert(const QString &message, const QString &informativeText) override
    {
        Q_UNUSED(informativeText);
        alerts.append(message);
    }
    void documentWasSent() override { ++sent; }
};

// The tests count on this split: three clips with the scene "Kitchen" and one with "Garden". C3
// and C4 have no media path, so what is tested must not depend on one.
QList<Clip> showClips()
{
    return {{.uuid = "C1", .name = "Kitchen wide", .pathURL = "file://localhost/m/a.mov", .scene = "Kitchen"},
            {.uuid = "C2", .name = "Kitchen close", .pathURL = "file://localhost/m/b.mov", .scene = "Kitchen"},
            {.uuid = "C3", .name = "Kitchen insert", .scene = "Kitchen"},
            {.uuid = "C4", .name = "Garden", .scene = "Garden"}};
}

// The folder is created if needed, which lets a test write into subfolders. A failed write is
// reported as a test failure but the path is returned all the same, so the caller fails again when
// it reads the file.
QString writeProject(const QString &folder, const QString &name, const QByteArray &xml)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    EXPECT_TRUE(testsupport::writeFile(path, xml));
    return path;
}

// Its one filter, field 10 with operator 2 and the text "Kitchen", takes C1, C2 and C3 of
// showClips. The bin starts without children; a test either fills it through TWSmartBinParser or
// lets the project do so on reading.
std::shared_ptr<TWSmartBin> kitchenBin(const QString &uuid = {})
{
    auto bin = std::make_shared<TWSmartBin>();
    bin->setBinName(QStringLiteral("Kitchen"));
    bin->setFilterArray({std::make_shared<TWSmartBinFilter>(10, 2, QStringLiteral("Kitchen"))});
    bin->setUuid(uuid);
    return bin;
}

// Builds the bins that one range expression stands for: a count of 3 gives "Reel 1" to "Reel 3",
// all carrying "Reel [1-3]", the count 3 and the indices 0 to 2. None has an identifier yet.
BinItemList rangeBins(int count, const BinItemPtr &parent = nullptr)
{
    BinItemList bins;
    for (int i = 0; i < count; ++i)
        bins.append(std::make_shared<TWBinRangeItem>(
            QStringLiteral("Reel %1").arg(i + 1), QStringLiteral("Reel [1-%1]").arg(count), parent, count, i));
    return bins;
}

// Counts nodes with xmlstarlet rather than with the project's own XML classes, so that an error in
// those cannot hide itself. If the tool fails the result is 0 and the exit code check reports why.
int count(const QString &file, const QString &xpath)
{
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("xmlstarlet"),
                                                               {QStringLiteral("sel"),
                                                                QStringLiteral("-t"),
                                                                QStringLiteral("-v"),
                                                                QStringLiteral("count(%1)").arg(xpath),
                                                                file});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QString::fromUtf8(result.standardOutput).trimmed().toInt();
}

TEST(SorrelbyProject, OpensXMLFilesWithClipsAndMasterClipMap)
{
    const QString path = writeProject(
        testsupport::makeTempDir(QStringLiteral("open")),
        QStringLiteral("Show.xml"),
        sorrelbytest::projectXML({{.uuid = "C1", .pathURL = "file://localhost/a.mov"},
                                  {.uuid = "C2", .pathURL = "file://localhost/b.mov"},
                                  {.uuid = "C3", .pathURL = "file://localhost/c.mov", .masterClipID = "M3"}}));
    SorrelbyProject project;
    QString error;
    ASSERT_EQ(project.readProject(path, &error), SorrelbyProject::ReadResult::Loaded) << error.toStdString();
    EXPECT_FALSE(project.isFCPProject());
    EXPECT_EQ(project.mediaController()->clips().size(), 3);
    const QHash<QString, XMLNode> masters = project.mediaController()->masterClipPaths();
    // A hash has no fixed order, so its keys are compared as a set. The two clips without a master
    // clip identifier get made-up keys, while C3 keeps its "M3".
    EXPECT_EQ(QSet<QString>(masters.keyBegin(), masters.keyEnd()), (QSet<QString>{"Unknown1", "Unknown2", "M3"}));
    EXPECT_EQ(masters.value(QStringLiteral("Unknown2")).stringValue(), QStringLiteral("file://localhost/b.mov"));
    // No settings were stored for this file, so the bin tree starts out empty.
    EXPECT_TRUE(project.dataArray().isEmpty());
}

TEST(SorrelbyProject, RefusesSequencesBrokenAndMissingFiles)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("refuse"));
    const QString broken = writeProject(folder, QStringLiteral("Broken.xml"), "<xmeml><project>");
    const QString sequence = writeProject(folder,
                                          QStringLiteral("Sequence.xml"),
                                          "<xmeml version=\"4\"><sequence id=\"s\"><name>S</name></sequence></xmeml>");
    // Two kinds of refusal are told apart: a file that cannot be read or parsed has Failed, while
    // sound XML that holds only a sequence is Incompatible.
    const struct
    {
        QString path;
        SorrelbyProject::ReadResult result;
    } cases[] = {
        {broken, SorrelbyProject::ReadResult::Failed},
        {folder + QStringLiteral("/Missing.xml"), SorrelbyProject::ReadResult::Failed},
        {sequence, SorrelbyProject::ReadResult::Incompatible},
    };
    for (const auto &c : cases) {
        SorrelbyProject project;
        QString error;
        EXPECT_EQ(project.readProject(c.path, &error), c.result) << c.path.toStdString();
        // The error text is filled for Failed alone; for Incompatible it stays empty, so a caller
        // must look at the result and not only at the text.
        EXPECT_EQ(error.isEmpty(), c.result == SorrelbyProject::ReadResult::Incompatible);
        // A refused file leaves no media controller behind, so a caller has to check the result
        // before using it.
        EXPECT_FALSE(project.mediaController());
    }

    const QString example = testsupport::sourceDir() + QStringLiteral("/../shared/data/xmeml/premiere_example.xml");
    if (!QFileInfo::exists(example))
        GTEST_SKIP() << "../shared/data is not there";
    SorrelbyProject project;
    EXPECT_EQ(project.readProject(example, nullptr), SorrelbyProject::ReadResult::Incompatible);
}

TEST(SorrelbyProject, KnowsProjectsByExtensionOrFileType)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("kinds"));
    // The extension is compared without regard to case, and the path alone decides: no such file
    // exists in the folder.
    EXPECT_TRUE(SorrelbyProject::isProjectFile(folder + QStringLiteral("/Feature.FCP")));
    EXPECT_FALSE(SorrelbyProject::isProjectFile(folder + QStringLiteral("/Feature.xml")));
    // The name has no extension and the content is no project, so only the Finder type set below
    // can identify it.
    const QString typed = writeProject(folder, QStringLiteral("Feature"), "whatever");
    if (!TWFinderInfo::setTypeAndCreator(typed, QByteArray("FCPF"), QByteArray("KeyG")))
        GTEST_SKIP() << "this file system keeps no Finder information";
    EXPECT_TRUE(SorrelbyProject::isProjectFile(typed));
}

TEST(SorrelbyProject, RestoresTheStoredTreeAgainstTheProjectAsItIsNow)
{
    // The project holds the bins of the smart bin, the Kitchen and Attic smart range bins and one range bin; the
    // user deleted the second smart bin.
    const QString bins = sorrelbytest::binMarkup(QStringLiteral("SMART"), QStringLiteral("Kitchen"))
                         + sorrelbytest::binMarkup(QStringLiteral("RANGE"), QStringLiteral("Reel 1"))
                         + sorrelbytest::binMarkup(QStringLiteral("GROUP"), QStringLiteral("Kitchen"))
                         + sorrelbytest::binMarkup(QStringLiteral("ATTIC"), QStringLiteral("Attic"));
    // The project is written with the four bins already in it, as if it had been sent and saved by
    // the editor earlier.
    const QString path = writeProject(testsupport::makeTempDir(QStringLiteral("restore")),
                                      QStringLiteral("Show.xml"),
                                      sorrelbytest::projectXML(showClips(), bins));
    {
        // The writer lives in its own scope, so the second project below can only know the tree
        // from the stored settings.
        RecordingProject writer;
        ASSERT_EQ(writer.readProject(path, nullptr), SorrelbyProject::ReadResult::Loaded);
        auto dailies = std::make_shared<TWRegularBin>();
        dailies->setBinName(QStringLiteral("Dailies"));
        // The two smart bins are alike except for their identifiers, so what happens to them
        // depends on the identifier alone.
        BinItemPtr kept = kitchenBin(QStringLiteral("SMART"));
        BinItemPtr deleted = kitchenBin(QStringLiteral("DELETED"));
        kept->setParent(dailies);
        deleted->setParent(dailies);
        dailies->addChildren({kept, deleted});
        BinItemList ranges = rangeBins(2);
        ranges[0]->setUuid(QStringLiteral("RANGE")); // the second was never sent
        auto group = std::make_shared<TWSmartRangeItem>(QStringLiteral("Kitchen"), 7);
        group->setUuid(QStringLiteral("GROUP"));
        auto attic = std::make_shared<TWSmartRangeItem>(QStringLiteral("Attic"), 7);
        attic->setUuid(QStringLiteral("ATTIC"));
        // The deleted bin is stored twice, inside "Dailies" and at the top level, to show that
        // both levels are checked against the project.
        writer.setDataArray({dailies, ranges[0], ranges[1], group, attic, kitchenBin(QStringLiteral("DELETED"))});
        ASSERT_TRUE(writer.storeSettingsForProject(path));
    }
    SorrelbyProject project;
    ASSERT_EQ(project.readProject(path, nullptr), SorrelbyProject::ReadResult::Loaded);
    const BinItemList tree = project.dataArray();
    // Six roots go in and three come back. The second range has no identifier, "Attic" has no clip
    // and the last smart bin is no longer in the project; "Dailies" stays although it has no
    // identifier itself.
    ASSERT_EQ(tree.size(), 3);
    EXPECT_EQ(tree.at(0)->binName(), QStringLiteral("Dailies"));
    // Inside "Dailies" only the bin known as SMART is left of the two.
    ASSERT_EQ(tree.at(0)->children().size(), 1);
    const BinItemPtr smart = tree.at(0)->children().at(0);
    EXPECT_EQ(smart->uuid(), QStringLiteral("SMART"));
    EXPECT_EQ(smart->parent(), tree.at(0));
    // The bin was stored without children, so the clips found here come from running its filter
    // against the project on reading.
    QStringList refilled;
    for (const BinItemPtr &clip : smart->children())
        refilled.append(clip->uuid());
    EXPECT_EQ(refilled, (QStringList{"C1", "C2", "C3"}));
    EXPECT_EQ(tree.at(1)->uuid(), QStringLiteral("RANGE"));
    EXPECT_EQ(tree.at(2)->uuid(), QStringLiteral("GROUP"));
    EXPECT_EQ(tree.at(2)->children().size(), 3); // Attic has no clip any more
}

TEST(SorrelbyProject, ProjectsNamedAlikeKeepTheirOwnTrees)
{
    const QString root = testsupport::makeTempDir(QStringLiteral("alike"));
    // The same content and the same file name in three folders: only the folder can tell the
    // projects apart.
    const QByteArray xml = sorrelbytest::projectXML(showClips());
    const QString first = writeProject(root + QStringLiteral("/A"), QStringLiteral("Show.xml"), xml);
    const QString second = writeProject(root + QStringLiteral("/B"), QStringLiteral("Show.xml"), xml);
    const QString legacy = writeProject(root + QStringLiteral("/C"), QStringLiteral("Show.xml"), xml);
    for (const QString &path : {first, second}) {
        SorrelbyProject project;
        ASSERT_EQ(project.readProject(path, nullptr), SorrelbyProject::ReadResult::Loaded);
        auto bin = std::make_shared<TWRegularBin>();
        // Each tree is marked with its folder's name, "A" or "B", so a mix-up of the settings
        // shows in the names read back.
        bin->setBinName(QFileInfo(path).dir().dirName());
        project.setDataArray({bin});
        ASSERT_TRUE(project.storeSettingsForProject(path));
    }
    // A settings file of the older name, recording no project: the fallback of a project without its own file.
    auto old = std::make_shared<TWRegularBin>();
    old->setBinName(QStringLiteral("Old"));
    // Holds only the "data" entry; without a "projectPath" the file cannot say which project it
    // belongs to.
    const QByteArray oldFile = *platform::PropertyList::toXml(QVariantMap{{"data", *archiveBinTree({old})}});
    ASSERT_TRUE(testsupport::writeFile(SorrelbyProject::legacySettingsPathForProject(legacy), oldFile));

    const struct
    {
        QString path;
        QString name;
    } cases[] = {{first, "A"}, {second, "B"}, {legacy, "Old"}};
    // The older file is already in place when the first two projects are read again, so they must
    // prefer their own settings to it.
    for (const auto &c : cases) {
        SorrelbyProject project;
        ASSERT_EQ(project.readProject(c.path, nullptr), SorrelbyProject::ReadResult::Loaded);
        ASSERT_EQ(project.dataArray().size(), 1) << c.path.toStdString();
        EXPECT_EQ(project.dataArray().at(0)->binName(), c.name);
    }
    // Storing the third project's tree writes its own file and leaves the older one alone.
    SorrelbyProject third;
    ASSERT_EQ(third.readProject(legacy, nullptr), SorrelbyProject::ReadResult::Loaded);
    ASSERT_TRUE(third.storeSettingsForProject(legacy));
    // Compared byte for byte, since rewriting the older file with the same tree would also count
    // as a change.
    EXPECT_EQ(testsupport::readFile(SorrelbyProject::legacySettingsPathForProject(legacy)), oldFile);
    EXPECT_TRUE(QFileInfo::exists(SorrelbyProject::settingsPathForProject(legacy)));
}

TEST(SorrelbyProject, BinElementsHoldTheProjectsClipsAndEscapedNames)
{
    QList<Clip> clips = showClips();
    const QString path = writeProject(testsupport::makeTempDir(QStringLiteral("output")),
                                      QStringLiteral("Show.xml"),
                                      sorrelbytest::projectXML(clips));
    SorrelbyProject project;
    ASSERT_EQ(project.readProject(path, nullptr), SorrelbyProject::ReadResult::Loaded);
    // One clip already carries an update behaviour, which is set rather than repeated.
    XMLNode first = project.mediaController()->clips().at(0);
    // The clip is changed in the project's own document, so the generated markup meets an "add"
    // that it has to turn into "replaceoradd".
    first.addChild(
        project.mediaController()->xmlDoc().createElement(QStringLiteral("updatebehavior"), QStringLiteral("add")));

    const std::shared_ptr<ClipSource> source = project.clipSource();
    std::shared_ptr<TWSmartBin> bin = kitchenBin();
    bin->setBinName(QStringLiteral("Cuts & Trims"));
    // The children are filled by hand because generating the markup works from the children a bin
    // has.
    bin->setChildren(TWSmartBinParser::arrayFromFilterArray(bin->filterArray(), bin->binName(), 0, *source));
    const QString markup = project.generateXMLForObjectAndChildren(bin);
    EXPECT_TRUE(markup.contains(QLatin1String("<name>Cuts &amp; Trims</name>"))) << markup.toStdString();
    // Generating the markup gave the bin an identifier, which it lacked before. 36 characters is
    // the usual UUID text of 32 hex digits and four hyphens, without braces.
    EXPECT_EQ(bin->uuid().size(), 36);

    QString error;
    // The markup is parsed again so that the checks see real nodes; a name escaped wrongly would
    // already fail here, and one escaped twice in the name check below.
    const XMLNode element = XMLNode::elementFromText(markup, &error);
    ASSERT_FALSE(element.isNull()) << error.toStdString();
    EXPECT_EQ(TWXMLParser::nameForNode(element, true), QStringLiteral("Cuts & Trims"));
    EXPECT_EQ(TWXMLParser::uuidForNode(element, true), bin->uuid());
    EXPECT_EQ(TWXMLParser::stringValueForQuery(QStringLiteral("./updatebehavior"), element),
              QStringLiteral("replaceoradd"));
    const QList<XMLNode> written = TWXMLParser::nodesForQuery(QStringLiteral("./children/clip"), element);
    ASSERT_EQ(written.size(), 3);
    for (const XMLNode &clip : written) {
        const QList<XMLNode> behaviours = TWXMLParser::nodesForQuery(QStringLiteral("./updatebehavior"), clip);
        // Exactly one: the first clip must not end up with its old element beside a new one, and
        // the other two must have gained theirs.
        ASSERT_EQ(behaviours.size(), 1);
        EXPECT_EQ(behaviours.at(0).stringValue(), QStringLiteral("replaceoradd"));
    }
    // The clips stay in project order, so the third one written is C3, which has no media path.
    EXPECT_EQ(TWXMLParser::uuidForNode(written.at(2), true), QStringLiteral("C3"));
}

// Gives each send test an editor double with one open project. The double is installed through a
// static call and so reaches beyond the test object; it has to be uninstalled afterwards or later
// tests would still meet it.
class SendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_editor = TWFinalCutProDouble::install();
        // The ".fcp" extension makes the path count as an editor project, which is read from the
        // double instead of from an XML file.
        m_path = testsupport::makeTempDir(QStringLiteral("send")) + QStringLiteral("/Feature.fcp");
        // The project has to be known to the double before it can be opened.
        m_editor->addProject(m_path, sorrelbytest::projectXML(showClips()));
        m_editor->openProject(m_path);
    }
    void TearDown() override { TWFinalCutProDouble::uninstall(); }

    std::shared_ptr<TWFinalCutProDouble> m_editor;
    QString m_path;
};

TEST_F(SendTest, SendImportsBinsKeepsIdentifiersAndStoresTheTree)
{
    RecordingProject project;
    ASSERT_EQ(project.readProject(m_path, nullptr), SorrelbyProject::ReadResult::Loaded);
    EXPECT_TRUE(project.isFCPProject());
    auto regular = std::make_shared<TWRegularBin>();
    regular->setBinName(QStringLiteral("Dailies"));
    // Ten range bins and one regular bin make the 11 top-level bins counted below. The regular bin
    // is appended last and so has index 10.
    BinItemList tree = rangeBins(10);
    std::shared_ptr<TWSmartBin> smart = kitchenBin();
    smart->setChildren(
        TWSmartBinParser::arrayFromFilterArray(smart->filterArray(), QString(), 0, *project.clipSource()));
    smart->setParent(regular);
    regular->addChild(smart);
    tree.append(regular);
    project.setDataArray(tree);

    QList<QStringList> identifiers;
    // Sends the same tree twice, because keeping identifiers from one send to the next can only be
    // seen on the second.
    for (int send = 0; send < 2; ++send) {
        ASSERT_TRUE(project.sendToFCPOnThread());
        const QList<TWFinalCutProDouble::Request> imports = m_editor->requests(QStringLiteral("iXML"));
        // The double keeps its earlier requests, so the count grows by one per send and the last
        // entry belongs to the current one.
        ASSERT_EQ(imports.size(), send + 1);
        // The XML is checked as the editor received it, not as the project meant to write it.
        const XMLDocument sent = XMLDocument::fromData(imports.last().xml);
        ASSERT_FALSE(sent.isNull());
        EXPECT_EQ(sent.rootElement().name(), QStringLiteral("xmeml"));
        EXPECT_EQ(sent.rootElement().attributeForName(QStringLiteral("version")).stringValue(), QStringLiteral("5"));
        QStringList uuids;
        for (const XMLNode &bin : sent.nodesForXPath(QStringLiteral("/xmeml/bin")))
            uuids.append(TWXMLParser::uuidForNode(bin, true));
        ASSERT_EQ(uuids.size(), 11);
        identifiers.append(uuids);
        // The path goes through the regular bin and the smart bin inside it to the three Kitchen
        // clips, which proves that the nesting survives.
        EXPECT_EQ(sent.nodesForXPath(QStringLiteral("/xmeml/bin/children/bin/children/clip")).size(), 3);
    }
    // The ten range bins keep the identifiers of the first send, so the editor can replace them
    // instead of adding copies.
    EXPECT_EQ(identifiers.at(0).mid(0, 10), identifiers.at(1).mid(0, 10));
    EXPECT_NE(identifiers.at(0).at(10), identifiers.at(1).at(10)); // the regular bin's own changes
    EXPECT_EQ(project.sent, 2);
    EXPECT_TRUE(project.alerts.isEmpty());
    EXPECT_EQ(project.sheets, 0);
    // Labels of both sends pile up in the list; the first three belong to the first send and show
    // the order of its steps.
    EXPECT_EQ(project.labels.mid(0, 3),
              (QStringList{"Generating bin list...", "Sending to Final Cut Pro...", "Finishing..."}));

    // The stored tree carries every identifier; reopened, the project (now holding the bins) restores it whole.
    const std::optional<QVariant> settings
        = platform::PropertyList::readFile(SorrelbyProject::settingsPathForProject(m_path));
    ASSERT_TRUE(settings);
    // The settings record the absolute path of their project, which ties the file to it.
    EXPECT_EQ(settings->toMap().value(QStringLiteral("projectPath")).toString(), QFileInfo(m_path).absoluteFilePath());
    const std::optional<BinItemList> stored
        = unarchiveBinTree(settings->toMap().value(QStringLiteral("data")).toByteArray());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 11);
    // Compared with the second send, since the settings must hold what was sent last.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(stored->at(i)->uuid(), identifiers.at(1).at(i));
    // The nested smart bin got an identifier during the send as well, although only top-level bins
    // were collected above.
    EXPECT_EQ(stored->at(10)->children().at(0)->uuid().size(), 36);

    SorrelbyProject reopened;
    ASSERT_EQ(reopened.readProject(m_path, nullptr), SorrelbyProject::ReadResult::Loaded);
    // The double's project now contains the imported bins, so none of the 11 roots is dropped as
    // deleted.
    ASSERT_EQ(reopened.dataArray().size(), 11);
    EXPECT_EQ(reopened.dataArray().at(10)->children().at(0)->children().size(), 3);
}

TEST_F(SendTest, FailedImportKeepsTheDocumentEditedAndStoresNothing)
{
    RecordingProject project;
    ASSERT_EQ(project.readProject(m_path, nullptr), SorrelbyProject::ReadResult::Loaded);
    project.setDataArray(rangeBins(3));
    // Makes the double answer the import request with an error, while reading the project has
    // already succeeded.
    m_editor->setFailure(QStringLiteral("iXML"), -1708);
    EXPECT_FALSE(project.sendToFCPOnThread());
    // The user hears of the failure once, and the return value is false as well.
    EXPECT_EQ(project.alerts, QStringList{SorrelbyProject::kSendFailedMessage});
    EXPECT_EQ(project.sent, 0);
    // The progress display must be closed on the failing path too.
    EXPECT_EQ(project.sheets, 0);
    // Nothing may be stored after a failed send: the settings would name bins that the editor's
    // project does not hold, and these would be dropped on the next reading.
    EXPECT_FALSE(QFileInfo::exists(SorrelbyProject::settingsPathForProject(m_path)));
}

TEST(SorrelbyProject, SavesBinsIntoTheXMLFileOnceEach)
{
    if (!testsupport::haveTool(QStringLiteral("xmlstarlet")) || !testsupport::haveTool(QStringLiteral("xmllint")))
        GTEST_SKIP() << "xmlstarlet and xmllint are needed";
    const QString folder = testsupport::makeTempDir(QStringLiteral("save"));
    const QString path = writeProject(folder, QStringLiteral("Show.xml"), sorrelbytest::projectXML(showClips()));
    RecordingProject project;
    ASSERT_EQ(project.readProject(path, nullptr), SorrelbyProject::ReadResult::Loaded);
    // Three levels are built: "Cuts & Trims" holds "Selects", which holds the smart bin "Kitchen"
    // with its clips. The ampersand checks escaping on the way into a real file.
    auto regular = std::make_shared<TWRegularBin>();
    regular->setBinName(QStringLiteral("Cuts & Trims"));
    auto inner = std::make_shared<TWRegularBin>();
    inner->setBinName(QStringLiteral("Selects"));
    inner->setParent(regular);
    std::shared_ptr<TWSmartBin> smart = kitchenBin();
    smart->setChildren(
        TWSmartBinParser::arrayFromFilterArray(smart->filterArray(), QString(), 0, *project.clipSource()));
    smart->setParent(inner);
    inner->addChild(smart);
    regular->addChild(inner);
    // The two ranges come first, which puts the regular bin at index 2; the check after reopening
    // relies on that.
    BinItemList tree = rangeBins(2);
    tree.append(regular);
    project.setDataArray(tree);

    // Saves twice into the same file and expects the same counts both times; a save that only
    // added bins would give 6 instead of 3 on the second pass.
    for (int save = 0; save < 2; ++save) {
        QString error;
        ASSERT_TRUE(project.writeXMLToURL(path, &error)) << error.toStdString();
        const testsupport::ProcessResult lint
            = testsupport::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
        EXPECT_EQ(lint.exitCode, 0) << lint.standardError.toStdString();
        EXPECT_EQ(count(path, QStringLiteral("/xmeml/project/children/bin")), 3);
        // The XPath goes to the tool as a plain argument and not as XML, so the ampersand stands
        // unescaped.
        EXPECT_EQ(count(path, QStringLiteral("/xmeml/project/children/bin[name='Cuts & Trims']")), 1);
        EXPECT_EQ(count(path, QStringLiteral("//bin[name='Selects']/children/bin[name='Kitchen']/children/clip")), 3);
        // The project's own four clips stay where they were; the bins hold copies of them.
        EXPECT_EQ(count(path, QStringLiteral("/xmeml/project/children/clip")), 4);
    }
    EXPECT_TRUE(project.alerts.isEmpty());
    EXPECT_EQ(project.sheets, 0);
    // Reopened, the file restores the tree it was saved with, and saving again still replaces each bin.
    {
        RecordingProject reopened;
        ASSERT_EQ(reopened.readProject(path, nullptr), SorrelbyProject::ReadResult::Loaded);
        ASSERT_EQ(reopened.dataArray().size(), 3);
        // The identifier in the file is the one that the bin object holds after its last save, so
        // the two can be compared directly.
        EXPECT_EQ(reopened.dataArray().at(2)->uuid(), regular->uuid());
        // The bins now come from the restored tree and not from the objects above, yet they must
        // still replace those in the file. The null error pointer is accepted here.
        ASSERT_TRUE(reopened.writeXMLToURL(path, nullptr));
        EXPECT_EQ(count(path, QStringLiteral("/xmeml/project/children/bin")), 3);
        // The smart bin was filled again on reading. Copies of the Kitchen clips now also lie
        // inside the bins, so a filter that took these as well would give more than 3.
        EXPECT_EQ(count(path, QStringLiteral("//bin[name='Kitchen']/children/clip")), 3);
    }
    // The type is empty where the file system keeps no Finder information, and the check is then
    // left out. The trailing space belongs to the value, since a file type has four characters.
    const QByteArray type = TWFinderInfo::fileType(path);
    if (!type.isEmpty())
        EXPECT_EQ(type, QByteArray("XML "));
    EXPECT_TRUE(testsupport::readFile(path).contains("\n  <project>")); // pretty printed

    // An XML file without a project saves without bins; an unwritable place fails the save and tells the user.
    const QString bare
        = writeProject(folder, QStringLiteral("Bare.xml"), "<xmeml version=\"5\"><clip><uuid>X</uuid></clip></xmeml>");
    RecordingProject other;
    ASSERT_EQ(other.readProject(bare, nullptr), SorrelbyProject::ReadResult::Loaded);
    other.setDataArray(rangeBins(2));
    // The save succeeds even though the two bins have no place in the file; the count below shows
    // that they were left out without an error.
    ASSERT_TRUE(other.writeXMLToURL(bare, nullptr));
    EXPECT_EQ(count(bare, QStringLiteral("//bin")), 0);
    QString error;
    // The folder "missing" does not exist and the save does not create it.
    EXPECT_FALSE(other.writeXMLToURL(folder + QStringLiteral("/missing/Bare.xml"), &error));
    EXPECT_FALSE(error.isEmpty());
    // The failure reaches the caller through the error text and the user through a single alert;
    // the successful save before it raised none.
    EXPECT_EQ(other.alerts, QStringList{SorrelbyProject::kWriteFailedMessage});
}

} // namespace
