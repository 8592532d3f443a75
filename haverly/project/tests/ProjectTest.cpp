// Reading projects and XML files, the sequence list, and the processing run with its output: into an XML file's
// project, or through the editor double to Final Cut Pro.

#include "TWFCPDocProject.h"

#include "PythonPeer.h"
#include "TWFCPProjectController.h"
#include "TWFinalCutProDouble.h"
#include "TWFinderInfo.h"
#include "TWXMLParser.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace {

using haverly::RuleChoices;
using haverly::TWFCPDocProject;
using haverly::TWSequence;
using platform::XMLDocument;
using platform::XMLNode;

// The clip on the first track runs over frames 0 to 50 and carries a marker; the one on the second
// track covers 10 to 20. That gives both marker removal and collapsing something to do. The id
// also prefixes both clip ids, so each sequence needs its own. The text in inside lands in the
// lower clip as raw markup, so it must be well formed.
QString sequenceMarkup(const QString &id, const QString &uuid, const QString &name, const QString &inside = {})
{
    return QStringLiteral("<sequence id=\"%1\"><uuid>%2</uuid><name>%3</name><rate><timebase>25</timebase></rate>"
                          "<media><video><track>"
                          "<clipitem id=\"%1-c1\"><name>Shot</name><start>0</start><end>50</end><in>0</in><out>50</out>"
                          "<marker><name>Check</name><in>3</in><out>-1</out></marker>%4</clipitem>"
                          "</track><track><clipitem id=\"%1-c2\"><name>Top</name><start>10</start><end>20</end>"
                          "<in>0</in><out>10</out></clipitem></track></video></media></sequence>")
        .arg(id, uuid, name, inside);
}

// A project with three sequences (one in a bin, one nested in a clip of another, one a reference without a name).
QByteArray projectXML(const QStringList &names = {"Reel 1", "Reel 2", "Reel 3"})
{
    // Nested becomes part of the lower clip of the second sequence, so in document order it
    // follows that sequence and comes before the third. The list must hold at least three names,
    // since at() is called for 0, 1 and 2. The second UUID holds an apostrophe as well as double
    // quotes, which no single XPath 1.0 string literal can contain.
    const QString nested = sequenceMarkup(QStringLiteral("seq-n"), QStringLiteral("N-UUID"), QStringLiteral("Nested"));
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"5\"><project>"
                          "<name>Show</name><children><bin><name>Cuts</name><children>%1%2</children></bin>%3"
                          "<sequence id=\"seq-1\"/></children></project></xmeml>\n")
        .arg(sequenceMarkup(QStringLiteral("seq-1"), QStringLiteral("UUID-1"), names.at(0)),
             sequenceMarkup(QStringLiteral("seq-2"), QStringLiteral("it's \"2\""), names.at(1), nested),
             sequenceMarkup(QStringLiteral("seq-3"), QStringLiteral("UUID-3"), names.at(2)))
        .toUtf8();
}

// The project part with its hooks recorded; the cancel button can be pressed at the nth label of a kind.
class RecordingProject : public TWFCPDocProject
{
public:
    // The wait has to be here and not be left to the base destructor. By then the mutex and the
    // lists of this class are gone, and a thread still running could no longer reach the
    // overridden hooks.
    ~RecordingProject() override { waitForThreads(); }

    // The getters return copies made under the lock, so a test can go on reading its copy while a
    // run adds entries.
    QStringList alerts() const
    {
        std::lock_guard lock(m_mutex);
        return m_alerts;
    }
    QStringList labels() const
    {
        std::lock_guard lock(m_mutex);
        return m_labels;
    }
    int sheetsOpen() const
    {
        std::lock_guard lock(m_mutex);
        return m_sheetsOpen;
    }
    int changes() const
    {
        std::lock_guard lock(m_mutex);
        return m_changes;
    }
    // Call this before process(), because the label hook compares against both values during the
    // run. The occurrence counts from 1 over all labels recorded by this object, not per run. The
    // initial 0 never matches, since a label is recorded before it is counted.
    void cancelAtLabel(const QString &label, int occurrence)
    {
        m_cancelLabel = label;
        m_cancelOccurrence = occurrence;
    }
    QStringList titles() const
    {
        QStringList titles;
        for (const std::shared_ptr<TWSequence> &sequence : sequenceArray())
            titles.append(sequence->title());
        return titles;
    }
    // Ticks each row whose title is in the list, so rows sharing a title are all ticked, and a
    // title that matches no row is passed over without a failure.
    void tick(const QStringList &titles)
    {
        // Titles and row numbers come from one copy of the list, so that the row given to
        // setSequenceSelected() belongs to the title just compared.
        const haverly::SequenceList list = sequenceArray();
        for (qsizetype row = 0; row < list.size(); ++row) {
            if (titles.contains(list.at(row)->title()))
                setSequenceSelected(row, 1);
        }
    }
    // Gives the first match in list order, or null if there is none. The tests use the result
    // without checking it, so they must ask for titles they know to be listed.
    std::shared_ptr<TWSequence> sequenceTitled(const QString &title) const
    {
        for (const std::shared_ptr<TWSequence> &sequence : sequenceArray()) {
            if (sequence->title() == title)
                return sequence;
        }
        return nullptr;
    }

protected:
    // Cancelling from inside the hook puts the cancel at an exact point of the run, with no timing
    // involved.
    void setProgressLabelText(const QString &text) override
    {
        std::lock_guard lock(m_mutex);
        // Appending comes before counting so that the current label is included: with an
        // occurrence of 2, the second identical label triggers the cancel, and a third gives a
        // count of 3 and no longer matches.
        m_labels.append(text);
        // The mutex is still held here and is not recursive, so setProcessingCancelled() must not
        // lead back into one of these hooks.
        if (text == m_cancelLabel && m_labels.count(text) == m_cancelOccurrence)
            setProcessingCancelled(true);
    }
    void showProgress() override
    {
        std::lock_guard lock(m_mutex);
        ++m_sheetsOpen;
    }
    // Sets the count to zero rather than taking one off, so a single end closes however many were
    // shown. A value above zero after a run therefore means that a sheet was shown after the last
    // end.
    void endProgress() override
    {
        std::lock_guard lock(m_mutex);
        m_sheetsOpen = 0;
    }
    // Both texts are joined into one string, so that the tests can compare the kind, the wording
    // and the order of the alerts in a single list.
    void presentAlert(const QString &message, const QString &informativeText) override
    {
        std::lock_guard lock(m_mutex);
        m_alerts.append(message + QStringLiteral(" / ") + informativeText);
    }
    void documentDidChange() override
    {
        std::lock_guard lock(m_mutex);
        ++m_changes;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    QStringList m_alerts;
    QStringList m_labels;
    int m_sheetsOpen = 0;
    int m_changes = 0;
    QString m_cancelLabel;
    int m_cancelOccurrence = 0;
};

// Both collapse choices are needed for the clip counts the tests expect, and removing markers
// gives them an edit that is easy to query.
RuleChoices markersAndCollapse()
{
    RuleChoices rules;
    rules.collapseTracks = true;
    rules.collapseUncompositedClips = true;
    rules.removeMarkers = true;
    return rules;
}

// A text of a sequence element as the Python canonical form gives it: the independent comparison of the user's
// sequences before and after.
QByteArray canonicalSequences(const QString &path)
{
    // The script walks sequences at every depth, so a nested one is printed inside its parent and
    // again by itself. Sequences without a name text and those whose id ends in -Tidied are left
    // out, which lets a processed file be compared with its source. Stripping text makes the
    // indentation of a saved file irrelevant.
    const testsupport::ProcessResult result
        = testsupport::run(testsupport::python3(),
                           {QStringLiteral("-c"),
                            QStringLiteral("import sys, xml.etree.ElementTree as ET\n"
                                           "root = ET.parse(sys.argv[1]).getroot()\n"
                                           "for s in root.iter('sequence'):\n"
                                           "    if s.findtext('name') and not s.get('id', '').endswith('-Tidied'):\n"
                                           "        print(ET.canonicalize(ET.tostring(s), strip_text=True))\n"),
                            path});
    // This has to be an EXPECT, because the fatal ASSERT macros can only be used in functions
    // returning void. After a failed script the caller still receives whatever was printed,
    // possibly nothing.
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return result.standardOutput;
}

// Each test gets its own temporary folder. The editor double is removed in TearDown, which also
// runs when an ASSERT leaves the test early, so it cannot carry over into the next test.
class ProjectTest : public testing::Test
{
protected:
    void SetUp() override { folder = testsupport::makeTempDir(QStringLiteral("haverly")); }
    void TearDown() override { TWFinalCutProDouble::uninstall(); }

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(testsupport::writeFile(path, bytes));
        return path;
    }
    // The open project in the double, and a document of it with its list.
    std::shared_ptr<TWFinalCutProDouble> installEditor(const QString &path, const QString &version)
    {
        // The version must be set before a document reads the project, since it decides whether
        // the list is built from placeholders or from whole sequences. The returned pointer lets
        // the test look at the recorded requests afterwards.
        auto editor = TWFinalCutProDouble::install();
        editor->setVersion(version);
        editor->addProject(path, projectXML());
        editor->openProject(path);
        return editor;
    }
    // Anything but exactly one import gives an empty list, so callers check the size before they
    // index into it. In what is sent, the bin sits directly under xmeml, not under a project as in
    // an XML file. The query takes the bin's direct children, so sequences nested in clips are not
    // counted.
    static QList<XMLNode> importedSequences(const TWFinalCutProDouble &editor)
    {
        const QList<TWFinalCutProDouble::Request> imports = editor.requests(QStringLiteral("iXML"));
        if (imports.size() != 1)
            return {};
        const XMLDocument sent = XMLDocument::fromData(imports.first().xml);
        return sent.nodesForXPath(QStringLiteral("/xmeml/bin[name=\"Haverly\"]/children/sequence"));
    }
    // Keeps the order of the requests, so a comparison checks the order of fetching or opening as
    // well as the UUIDs.
    static QStringList itemUUIDs(const QList<TWFinalCutProDouble::Request> &requests)
    {
        QStringList uuids;
        for (const TWFinalCutProDouble::Request &request : requests)
            uuids.append(request.itemUUID);
        return uuids;
    }

    QString folder;
};

} // namespace

// The file contents are a mere "x" throughout, so recognition cannot depend on what is inside.
TEST_F(ProjectTest, ProjectFilesAreKnownByExtensionInAnyCaseOrByType)
{
    EXPECT_TRUE(TWFCPDocProject::isProjectFile(write(QStringLiteral("Show.FCP"), "x")));
    EXPECT_TRUE(TWFCPDocProject::isProjectFile(write(QStringLiteral("Show.fcp"), "x")));
    EXPECT_FALSE(TWFCPDocProject::isProjectFile(write(QStringLiteral("Show.xml"), "x")));
    const QString plain = write(QStringLiteral("Show"), "x");
    // The file without an extension is refused first, which shows that the later acceptance comes
    // from the file type alone.
    EXPECT_FALSE(TWFCPDocProject::isProjectFile(plain));
    TWFinderInfo::setTypeAndCreator(plain, "FCPF", "KeyG");
    // The type is read back because not every file system stores it. Skipping here keeps the
    // results of the extension checks above.
    if (TWFinderInfo::fileType(plain) != "FCPF")
        GTEST_SKIP() << "this file system keeps no Finder information";
    EXPECT_TRUE(TWFCPDocProject::isProjectFile(plain));
}

// The bare reference to seq-1 has no name and adds no fifth row. The titles follow document order,
// where a parent comes before what it contains, so Nested stands between Reel 2 and Reel 3.
TEST_F(ProjectTest, AnXMLFileListsItsNamedSequencesAtEveryDepth)
{
    RecordingProject project;
    QString error;
    ASSERT_TRUE(project.readProject(write(QStringLiteral("Show.xml"), projectXML()), &error));
    project.waitForThreads();
    EXPECT_FALSE(project.isFCPProject());
    EXPECT_EQ(project.titles(), (QStringList{"Reel 1", "Reel 2", "Nested", "Reel 3"}));
    for (const std::shared_ptr<TWSequence> &sequence : project.sequenceArray()) {
        EXPECT_EQ(sequence->selected(), 0);
        EXPECT_FALSE(sequence->isPlaceholder());
    }
    EXPECT_EQ(project.sequenceArray().at(1)->uuid(), "it's \"2\"");
    // Ticking and unticking drive the process button.
    EXPECT_FALSE(project.hasSelectedSequence());
    // The return value tells whether anything is still ticked after the change. Rows 1 and 2 are
    // ticked, then unticking row 1 still gives true because of row 2, and unticking row 2 gives
    // false.
    EXPECT_TRUE(project.setSequenceSelected(1, 1));
    EXPECT_TRUE(project.setSequenceSelected(2, 1));
    EXPECT_TRUE(project.setSequenceSelected(1, 0));
    EXPECT_FALSE(project.setSequenceSelected(2, 0));
}

TEST_F(ProjectTest, AFileThatIsMissingOrNoXMLFailsTheRead)
{
    // Empty bytes stand for a file that is not written at all; the other case has elements that
    // are never closed.
    for (const auto &[name, bytes] : {std::pair<QString, QByteArray>{"Broken.xml", "<xmeml><project>"},
                                      std::pair<QString, QByteArray>{"Missing.xml", QByteArray()}}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = folder + QLatin1Char('/') + name;
        if (!bytes.isEmpty())
            write(name, bytes);
        RecordingProject project;
        QString error;
        EXPECT_FALSE(project.readProject(path, &error));
        EXPECT_FALSE(error.isEmpty());
        project.waitForThreads();
        EXPECT_TRUE(project.sequenceArray().isEmpty());
    }
}

// The user's sequences stay as they were; the file's project gains a bin with the cleaned-up copies.
TEST_F(ProjectTest, ProcessingAnXMLProjectAddsABinOfTidiedCopies)
{
    // The source file stays on disk unchanged by the test, so it can serve as the reference for
    // the comparison at the end.
    const QString path = write(QStringLiteral("Show.xml"), projectXML());
    RecordingProject project;
    QString error;
    ASSERT_TRUE(project.readProject(path, &error));
    project.waitForThreads();
    project.tick({QStringLiteral("Reel 1"), QStringLiteral("Reel 3")});
    // A true result means that the run has started. Its outcome can only be checked after
    // waitForThreads().
    ASSERT_TRUE(project.process(markersAndCollapse()));
    project.waitForThreads();
    EXPECT_EQ(project.alerts(), QStringList{"Processing complete / Please save the XML file."});
    EXPECT_EQ(project.changes(), 1);
    EXPECT_EQ(project.sheetsOpen(), 0);
    EXPECT_EQ(project.labels().first(), "Initializing...");
    EXPECT_TRUE(project.labels().contains("Merging clips..."));

    // The result is in the document held in memory; the alert leaves saving to the user.
    const XMLDocument document = project.projectController()->xmlDoc();
    const QList<XMLNode> bins = document.nodesForXPath(QStringLiteral("/xmeml/project/children/bin[name=\"Haverly\"]"));
    ASSERT_EQ(bins.size(), 1);
    EXPECT_EQ(TWXMLParser::stringValueForQuery(QStringLiteral("./updatebehavior"), bins.first()), "add");
    const QList<XMLNode> copies = bins.first().nodesForXPath(QStringLiteral("./children/sequence"));
    ASSERT_EQ(copies.size(), 2);
    // Starts with the UUIDs of the two originals and takes in each copy's as the loop goes on, so
    // a copy may share its UUID neither with a source nor with the other copy.
    QStringList uuids{QStringLiteral("UUID-1"), QStringLiteral("UUID-3")};
    for (qsizetype index = 0; index < copies.size(); ++index) {
        const QString id = index == 0 ? QStringLiteral("seq-1-Tidied") : QStringLiteral("seq-3-Tidied");
        EXPECT_EQ(copies.at(index).attributeForName(QStringLiteral("id")).stringValue(), id);
        // The name must match the new id, so the copy does not keep the title Reel 1 or Reel 3.
        EXPECT_EQ(TWXMLParser::nameForNode(copies.at(index), true), id);
        const QString uuid = TWXMLParser::uuidForNode(copies.at(index), true);
        EXPECT_FALSE(uuids.contains(uuid));
        uuids.append(uuid);
        EXPECT_TRUE(copies.at(index).nodesForXPath(QStringLiteral(".//marker")).isEmpty());
        // The top clip hid part of the one below and moved down onto V1.
        EXPECT_EQ(copies.at(index).nodesForXPath(QStringLiteral("./media/video/track")).size(), 2);
        // Three clips result from two: the lower clip, 0 to 50, is split round the upper one, 10
        // to 20, leaving the pieces 0 to 10 and 20 to 50 with the upper clip between them. The
        // second track element remains, which is why two tracks are still counted.
        EXPECT_EQ(copies.at(index).nodesForXPath(QStringLiteral("./media/video/track[1]/clipitem")).size(), 3);
    }
    // The user's sequences, read back by another reader from the file and from the saved document.
    const QString saved = folder + QStringLiteral("/Saved.xml");
    ASSERT_TRUE(document.saveToFile(saved, true));
    // The saved file also holds the copies, but the script drops them by their id, leaving only
    // the user's sequences on both sides.
    EXPECT_EQ(canonicalSequences(saved), canonicalSequences(path));
    // Guards the comparison above, which two empty outputs would also satisfy.
    EXPECT_FALSE(canonicalSequences(path).isEmpty());
}

// The run still processes each ticked sequence and keeps the result in the list; it is the step of
// adding them to the document that finds no place. The test therefore checks the alert as well as
// the processed copies.
TEST_F(ProjectTest, AFileWithoutAProjectEndsWithNoProjectNodeFound)
{
    const QString path = testsupport::sourceDir() + QStringLiteral("/../shared/data/xmeml/premiere_example.xml");
    // The sample lies outside this source tree, so its absence skips the test and does not fail
    // it.
    if (!QFile::exists(path))
        GTEST_SKIP() << "../shared/data is not there";
    // Read off the file by another reader: its named sequences and the markers each holds.
    const testsupport::ProcessResult count = testsupport::run(
        testsupport::python3(),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, xml.etree.ElementTree as ET\n"
                        "for s in ET.parse(sys.argv[1]).getroot().iter('sequence'):\n"
                        "    if s.find('name') is not None:\n"
                        "        print('%s\\t%d' % (s.findtext('name'), len(list(s.iter('marker')))))\n"),
         path});
    ASSERT_EQ(count.exitCode, 0);
    QStringList titles;
    QList<int> markers;
    // Trimming removes the final line break, which would otherwise give an empty last entry. Each
    // line holds a title, a tab and the number of markers at any depth, so titles and markers stay
    // parallel.
    for (const QByteArray &line : count.standardOutput.trimmed().split('\n')) {
        titles.append(QString::fromUtf8(line.split('\t').value(0)));
        markers.append(line.split('\t').value(1).toInt());
    }
    ASSERT_GE(titles.size(), 2);

    // The bytes are kept to show at the end that neither reading nor processing wrote to the
    // sample.
    const QByteArray before = testsupport::readFile(path);
    RecordingProject project;
    QString error;
    ASSERT_TRUE(project.readProject(path, &error)) << error.toStdString();
    project.waitForThreads();
    EXPECT_EQ(project.titles(), titles);
    project.tick(titles);
    // Markers are the one thing asked to go, so that the element count below can be exact.
    RuleChoices rules;
    rules.removeMarkers = true;
    ASSERT_TRUE(project.process(rules));
    project.waitForThreads();
    EXPECT_EQ(project.alerts(),
              QStringList{TWFCPDocProject::kNoProjectNodeMessage + QStringLiteral(" / ")
                          + TWFCPDocProject::kNoProjectNodeInformation});
    // No bin was added, so the document must not be reported as changed.
    EXPECT_EQ(project.changes(), 0);
    const haverly::SequenceList list = project.sequenceArray();
    for (qsizetype index = 0; index < list.size(); ++index) {
        SCOPED_TRACE(titles.at(index).toStdString());
        // Reading the list by index relies on the earlier check that its titles equal those from
        // the script, in the same order. The original must still have its markers, which shows
        // that the rules worked on a copy.
        const XMLNode original = list.at(index)->xmlRepresentation();
        const XMLNode processed = list.at(index)->processedXMLRepresentation();
        ASSERT_FALSE(processed.isNull());
        EXPECT_EQ(original.nodesForXPath(QStringLiteral(".//marker")).size(), markers.at(index));
        EXPECT_TRUE(processed.nodesForXPath(QStringLiteral(".//marker")).isEmpty());
        // Nothing else went: the copy holds what the original holds but the markers.
        EXPECT_EQ(processed.nodesForXPath(QStringLiteral(".//*")).size() + 1,
                  original.nodesForXPath(QStringLiteral(".//*")).size() + 1
                      - original.nodesForXPath(QStringLiteral(".//marker | .//marker//*")).size());
    }
    EXPECT_EQ(testsupport::readFile(path), before);
}

// The request counts show the two ways of reading: 7.0.3 asks once for the table of contents and
// never for the whole XML, 6.0.6 the other way round. Only the whole XML reveals Nested, so the
// titles differ too.
TEST_F(ProjectTest, AProjectListsPlaceholdersFromVersionSevenAndWholeSequencesBefore)
{
    for (const auto &[version, placeholders] :
         {std::pair{QStringLiteral("7.0.3"), true}, std::pair{QStringLiteral("6.0.6"), false}}) {
        SCOPED_TRACE(version.toStdString());
        const QString path = folder + QStringLiteral("/Show %1.fcp").arg(version);
        auto editor = installEditor(path, version);
        RecordingProject project;
        QString error;
        ASSERT_TRUE(project.readProject(path, &error));
        project.waitForThreads();
        EXPECT_TRUE(project.isFCPProject());
        // The table of contents lists the project's own items, not the sequences nested in clips.
        EXPECT_EQ(project.titles(),
                  (placeholders ? QStringList{"Reel 1", "Reel 2", "Reel 3"}
                                : QStringList{"Reel 1", "Reel 2", "Nested", "Reel 3"}));
        for (const std::shared_ptr<TWSequence> &sequence : project.sequenceArray())
            EXPECT_EQ(sequence->isPlaceholder(), placeholders);
        EXPECT_EQ(editor->requests(QStringLiteral("eTCX")).size(), placeholders ? 1 : 0);
        EXPECT_EQ(editor->requests(QStringLiteral("eXML")).size(), placeholders ? 0 : 1);
        // Ends this round's double before the next version installs its own. TearDown alone would
        // come only after the last round.
        TWFinalCutProDouble::uninstall();
    }
}

// Placeholders are fetched at processing; the bin goes to Final Cut Pro in the xmeml version of the installed
// editor; each new sequence is opened there; the list is built again, unticked, with the new sequences.
TEST_F(ProjectTest, AProjectRunSendsTheBinAndOpensEachNewSequence)
{
    for (const auto &[version, xmemlVersion] :
         {std::pair{QStringLiteral("7.0.3"), "5"}, {QStringLiteral("6.0.6"), "4"}}) {
        SCOPED_TRACE(version.toStdString());
        const QString path = folder + QStringLiteral("/Run %1.fcp").arg(version);
        auto editor = installEditor(path, version);
        RecordingProject project;
        QString error;
        ASSERT_TRUE(project.readProject(path, &error));
        project.waitForThreads();
        project.tick({QStringLiteral("Reel 1"), QStringLiteral("Reel 2")});
        ASSERT_TRUE(project.process(markersAndCollapse()));
        project.waitForThreads();

        const bool placeholders = version.startsWith(QLatin1Char('7'));
        // Placeholders need one fetch for each ticked sequence, in list order, and the UUID with
        // both kinds of quotes must arrive unaltered. With 6.0.6 the sequences are already whole,
        // so nothing is fetched.
        EXPECT_EQ(itemUUIDs(editor->requests(QStringLiteral("gXML"))),
                  (placeholders ? QStringList{"UUID-1", "it's \"2\""} : QStringList()));
        const QList<TWFinalCutProDouble::Request> imports = editor->requests(QStringLiteral("iXML"));
        ASSERT_EQ(imports.size(), 1);
        EXPECT_EQ(imports.first().projectPath, path);
        EXPECT_EQ(XMLDocument::fromData(imports.first().xml).rootElement().attributeForName("version").stringValue(),
                  xmemlVersion);
        const QList<XMLNode> sent = importedSequences(*editor);
        // The size is asserted because the lines below index the list, which is empty if the
        // import was missing or repeated.
        ASSERT_EQ(sent.size(), 2);
        // The new UUIDs are not known beforehand, so they are taken from the XML that was sent and
        // then compared with the items the editor was asked to open.
        QStringList newUUIDs;
        for (const XMLNode &sequence : sent) {
            newUUIDs.append(TWXMLParser::uuidForNode(sequence, true));
            EXPECT_TRUE(sequence.nodesForXPath(QStringLiteral(".//marker")).isEmpty());
        }
        EXPECT_EQ(sent.at(0).attributeForName("id").stringValue(), "seq-1-Tidied");
        EXPECT_EQ(sent.at(1).attributeForName("id").stringValue(), "seq-2-Tidied");
        EXPECT_EQ(itemUUIDs(editor->requests(QStringLiteral("fcOI"))), newUUIDs);
        EXPECT_EQ(project.alerts(),
                  QStringList{"Processing complete / A duplicate of the sequence has been added to the Haverly bin."});
        // The new sequences come after the old ones. For 6.0.6 the four original rows are followed
        // by two copies and two more of Nested, eight in all; the table of contents for 7.0.3
        // gives five.
        EXPECT_EQ(
            project.titles(),
            (placeholders
                 ? QStringList{"Reel 1", "Reel 2", "Reel 3", "seq-1-Tidied", "seq-2-Tidied"}
                 : QStringList{
                     "Reel 1", "Reel 2", "Nested", "Reel 3", "seq-1-Tidied", "seq-2-Tidied", "Nested", "Nested"}));
        // (The clip holding the nested sequence was split round the clip above it: both parts hold it.)
        EXPECT_FALSE(project.hasSelectedSequence());
        TWFinalCutProDouble::uninstall();
    }
}

TEST_F(ProjectTest, ASequenceThatCannotBeFetchedIsLeftOutAndTheOthersGoOn)
{
    const QString path = folder + QStringLiteral("/Show.fcp");
    auto editor = installEditor(path, QStringLiteral("7.0.3"));
    RecordingProject project;
    QString error;
    ASSERT_TRUE(project.readProject(path, &error));
    project.waitForThreads();
    project.tick({QStringLiteral("Reel 1"), QStringLiteral("Reel 2"), QStringLiteral("Reel 3")});
    // The editor no longer knows the second one.
    XMLNode uuid = TWXMLParser::nodeForQuery(QStringLiteral("./uuid"),
                                             project.sequenceTitled(QStringLiteral("Reel 2"))->xmlRepresentation());
    uuid.setStringValue(QStringLiteral("GONE"));
    ASSERT_TRUE(project.process(markersAndCollapse()));
    project.waitForThreads();
    // The order matters: the failed fetch is reported while the run is going on, and the
    // completion alert follows for the two that succeeded.
    EXPECT_EQ(project.alerts(),
              (QStringList{"Unable to get XML data / Haverly could not get XML data for the sequence \"Reel 2\".",
                           "Processing complete / A duplicate of the sequence has been added to the Haverly bin."}));
    const QList<XMLNode> sent = importedSequences(*editor);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent.at(0).attributeForName("id").stringValue(), "seq-1-Tidied");
    EXPECT_EQ(sent.at(1).attributeForName("id").stringValue(), "seq-3-Tidied");
    EXPECT_EQ(editor->requests(QStringLiteral("fcOI")).size(), 2);
}

TEST_F(ProjectTest, CancellingDuringTheSecondOfThreeSendsNothing)
{
    const QString path = folder + QStringLiteral("/Show.fcp");
    auto editor = installEditor(path, QStringLiteral("7.0.3"));
    RecordingProject project;
    QString error;
    ASSERT_TRUE(project.readProject(path, &error));
    project.waitForThreads();
    project.tick({QStringLiteral("Reel 1"), QStringLiteral("Reel 2"), QStringLiteral("Reel 3")});
    // One such label appears for each placeholder fetched, so the second belongs to Reel 2.
    project.cancelAtLabel(QStringLiteral("Fetching XML from Final Cut Pro..."), 2);
    ASSERT_TRUE(project.process(markersAndCollapse()));
    project.waitForThreads();
    // Two requests, not one: the cancel is set at the label, yet the fetch that the label
    // announces is still made.
    EXPECT_EQ(editor->requests(QStringLiteral("gXML")).size(), 2);
    EXPECT_TRUE(editor->requests(QStringLiteral("iXML")).isEmpty());
    EXPECT_TRUE(editor->requests(QStringLiteral("fcOI")).isEmpty());
    // A cancelled run ends without an alert, neither of completion nor of failure.
    EXPECT_TRUE(project.alerts().isEmpty());
    EXPECT_EQ(project.sheetsOpen(), 0);
    // The three sequences show where the run stopped. The first was fetched and processed, the
    // second was fetched but not processed, and the third was never reached and is still a
    // placeholder.
    EXPECT_FALSE(project.sequenceTitled(QStringLiteral("Reel 1"))->processedXMLRepresentation().isNull());
    EXPECT_TRUE(project.sequenceTitled(QStringLiteral("Reel 2"))->processedXMLRepresentation().isNull());
    EXPECT_TRUE(project.sequenceTitled(QStringLiteral("Reel 3"))->isPlaceholder());
}

TEST_F(ProjectTest, SendingWithNothingTickedSendsAnEmptyBinAndSendingCanFail)
{
    const QString path = folder + QStringLiteral("/Show.fcp");
    auto editor = installEditor(path, QStringLiteral("7.0.3"));
    RecordingProject project;
    QString error;
    ASSERT_TRUE(project.readProject(path, &error));
    project.waitForThreads();
    // Sending is called directly, without process(), so no sequence has a processed copy to put
    // into the bin.
    ASSERT_TRUE(project.sendToFCPInBackground());
    project.waitForThreads();
    const QList<TWFinalCutProDouble::Request> imports = editor->requests(QStringLiteral("iXML"));
    ASSERT_EQ(imports.size(), 1);
    const XMLDocument sent = XMLDocument::fromData(imports.first().xml);
    EXPECT_EQ(sent.nodesForXPath(QStringLiteral("/xmeml/bin[name=\"Haverly\"][updatebehavior=\"add\"]")).size(), 1);
    EXPECT_TRUE(sent.nodesForXPath(QStringLiteral("/xmeml/bin/children/*")).isEmpty());
    EXPECT_TRUE(editor->requests(QStringLiteral("fcOI")).isEmpty());

    // The failure is set only after the first send, so the same document is seen to succeed and
    // then to fail.
    editor->setFailure(QStringLiteral("iXML"), platform::AEError::timeout);
    ASSERT_TRUE(project.sendToFCPInBackground());
    project.waitForThreads();
    // Only the last alert is compared, because the list also keeps those of the first send.
    EXPECT_EQ(project.alerts().last(), "Processing failed / Could not send data to Final Cut Pro.");
    EXPECT_EQ(project.sheetsOpen(), 0);
}
