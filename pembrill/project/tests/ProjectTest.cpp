#include "MyDocumentProject.h"

#include "MainThread.h"
#include "SystemLog.h"
#include "TWFinalCutProDouble.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <mutex>

using pembrill::MyDocumentProject;
using pembrill::ProjectMenu;

namespace {

// The project part with its hooks recorded.
class RecordingProject : public MyDocumentProject
{
public:
    // The wait has to be here and not be left to the base class: once this destructor has run,
    // m_events and m_mutex are gone and a virtual hook no longer reaches the overrides below,
    // while a thread could still be calling one.
    ~RecordingProject() override { waitForThreads(); }

    // Returns a copy taken under the lock, so the caller can go through it while hooks go on
    // adding events.
    QStringList events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // True means the type was accepted and the threads have ended, not that a document was loaded:
    // a file without XML also gives true, and the test has to look at xmlDoc() or the events.
    // False means that startLoading refused and there is nothing to wait for.
    bool loadAndWait(const QString &type, const QString &path)
    {
        if (!startLoading(type, path))
            return false;
        waitForThreads();
        return true;
    }

protected:
    void startBusyIndicators() override { record(QStringLiteral("start busy")); }
    void stopBusyIndicators() override { record(QStringLiteral("stop busy")); }
    void presentLoadAlert(const QString &message, const QString &informativeText) override
    {
        record(QStringLiteral("alert ") + message + QStringLiteral(" / ") + informativeText);
    }
    // The number counts the "(none)" entry too, so a file with one sequence records "sequences 2".
    // The menu is read before record() takes the lock.
    void sequenceMenuDidChange() override { record(QStringLiteral("sequences %1").arg(sequenceMenu().size())); }
    void populateStepEnded(PopulateStep step) override { record(QStringLiteral("populated %1").arg(int(step))); }

private:
    // Hooks may come from several threads, so the append is locked. The mutex is not recursive:
    // nothing called while it is held may record again or ask for events().
    void record(const QString &event)
    {
        std::lock_guard lock(m_mutex);
        m_events.append(event);
    }
    mutable std::mutex m_mutex;
    QStringList m_events;
};

QStringList titles(const ProjectMenu &menu)
{
    QStringList list;
    for (const pembrill::ProjectMenuItem &item : menu)
        list.append(item.title);
    return list;
}

// A project with sequences in bins and nested in a clip, and every kind of clip item title.
const char kProject[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="5"><project><name>Feature</name><children>
  <bin><name>Edits</name><children>
    <sequence id="seq-a"><uuid>A-1</uuid><name>Reel 1</name><media>
      <video><track>
        <clipitem id="c1"><name>Interview</name></clipitem>
        <clipitem id="c2"><name>Hold</name><stillframeoffset>12</stillframeoffset><stillframe>TRUE</stillframe></clipitem>
        <clipitem id="c3"><name>Logo</name><stillframe>TRUE</stillframe></clipitem>
        <generatoritem><effect><effectid>slug</effectid></effect></generatoritem>
        <clip id="m1"><name>Master</name></clip>
        <clipitem id="n1"><name>Nest</name>
          <sequence id="seq-inner"><name>Inner</name><media><video><track>
            <clipitem id="i1"><name>Inside</name></clipitem></track></video></media></sequence>
        </clipitem>
        <transitionitem><name>Cross Dissolve</name></transitionitem>
      </track></video>
      <audio><track>
        <clipitem id="a1"><name>Music</name></clipitem>
        <clipitem><file><pathurl>file://localhost/x.aif</pathurl></file></clipitem>
      </track></audio>
    </media></sequence>
  </children></bin>
  <sequence><media/></sequence>
  <sequence id="seq-b"><name>Reel &amp; 2</name></sequence>
</children></project></xmeml>
)";

// Gives each test a folder and a log of its own. The sink locks logMutex for every line, so a test
// must not hold that mutex while it calls something that logs.
class ProjectTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::makeTempDir(QStringLiteral("project"));
        platform::SystemLog::setSinkForTesting([this](const QString &line) {
            std::lock_guard lock(logMutex);
            systemLog.append(line);
        });
    }
    // The sink captures this fixture, so it has to be removed before the fixture is destroyed; a
    // later log line would otherwise write into a dead object.
    void TearDown() override { platform::SystemLog::setSinkForTesting({}); }
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder + QLatin1Char('/') + name;
        testsupport::writeFile(path, bytes);
        return path;
    }

    QString folder;
    std::mutex logMutex;
    QStringList systemLog;
};

// What an independent reader finds in a file: the root sequence's name and its clip items (name, audio or not,
// id) on the tracks of its media, in document order.
struct ReadClip
{
    QString name;
    bool audio = false;
    QString id;
};
// Keeps the names of the open elements on a stack and compares their joined path, so clips inside
// a nested sequence do not match: their path goes on below the clipitem. It expects one sequence
// directly under xmeml; with several, the last name would be returned with the clips of all. A
// file that can't be opened gives an empty name and leaves clips alone.
QString rootSequenceName(const QString &path, QList<ReadClip> *clips)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QXmlStreamReader reader(&file);
    QStringList stack;
    QString sequenceName;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QString name = reader.name().toString();
            // Taken before the element itself is pushed, so for a clipitem it ends in "track".
            const QString parentPath = stack.join(QLatin1Char('/'));
            stack.append(name);
            if (parentPath == QLatin1String("xmeml/sequence") && name == QLatin1String("name"))
                sequenceName = reader.readElementText();
            else if ((parentPath == QLatin1String("xmeml/sequence/media/video/track")
                      || parentPath == QLatin1String("xmeml/sequence/media/audio/track"))
                     && (name == QLatin1String("clipitem") || name == QLatin1String("clip")
                         || name == QLatin1String("generatoritem"))) {
                // The name is a child element that has not been read yet, so the entry starts
                // without one and a later pass of the loop fills it in.
                clips->append(ReadClip{QString(),
                                       parentPath.contains(QLatin1String("audio")),
                                       reader.attributes().value(QLatin1String("id")).toString()});
            } else if (name == QLatin1String("name") && stack.size() == 7 && !clips->isEmpty()
                       && clips->last().name.isEmpty()) {
                // Depth 7 is xmeml, sequence, media, video or audio, track, the clip, name. A name
                // deeper inside the clip, such as that of its file or of a nested sequence, has a
                // larger depth and is passed over.
                clips->last().name = reader.readElementText();
            }
            // After readElementText the reader stands on the end tag, and the next readNext moves
            // past it, so the branch below never sees it. Without this pop, "name" would stay on
            // the stack and no later path would match.
            if (reader.isEndElement())
                stack.removeLast(); // readElementText consumed the end tag
        } else if (reader.isEndElement()) {
            stack.removeLast();
        }
    }
    return sequenceName;
}

} // namespace

TEST_F(ProjectTest, APremiereExportLoadsAsOneSequenceWithItsClipItems)
{
    const QString path = testsupport::sourceDir() + QStringLiteral("/../shared/data/xmeml/premiere_example.xml");
    if (!QFile::exists(path))
        GTEST_SKIP() << "../shared/data is not there";
    QList<ReadClip> expected;
    const QString sequenceName = rootSequenceName(path, &expected);
    // An empty name also means that the file could not be read, in which case the comparisons
    // below would have nothing to compare with.
    ASSERT_FALSE(sequenceName.isEmpty());
    ASSERT_GT(expected.size(), 2);

    RecordingProject project;
    ASSERT_TRUE(project.loadAndWait(MyDocumentProject::kXMLFileType, path));
    EXPECT_EQ(project.xmlType(), 1);
    EXPECT_FALSE(project.isFCPProject());
    // The sequence and those nested in its clips, each once: xmlstarlet names the sequence elements that hold one.
    const QStringList defined = QString::fromUtf8(testsupport::run(QStringLiteral("xmlstarlet"),
                                                                   {QStringLiteral("sel"),
                                                                    QStringLiteral("-t"),
                                                                    QStringLiteral("-m"),
                                                                    QStringLiteral("//sequence[*]"),
                                                                    QStringLiteral("-v"),
                                                                    QStringLiteral("name"),
                                                                    QStringLiteral("-n"),
                                                                    path})
                                                      .standardOutput)
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // At least the root sequence and one nested in a clip, or the test would not cover nesting.
    // The predicate [*] leaves out empty sequence elements that merely refer to another by id.
    ASSERT_GE(defined.size(), 2);
    EXPECT_EQ(defined.first(), sequenceName);
    const ProjectMenu sequences = project.sequenceMenu();
    EXPECT_EQ(titles(sequences), QStringList{QStringLiteral("(none)")} + defined);
    EXPECT_TRUE(sequences.first().representedObject.isNull());
    EXPECT_EQ(sequences.at(1).imageName, QStringLiteral("sequence"));

    QStringList expectedTitles{QStringLiteral("(none)")};
    // The empty first ID pairs with "(none)", so both lists keep the same index for the same clip.
    QStringList expectedIDs{QString()};
    for (const ReadClip &clip : std::as_const(expected)) {
        expectedTitles.append(clip.audio ? clip.name + QStringLiteral(" (audio)") : clip.name);
        expectedIDs.append(clip.id);
    }
    const ProjectMenu clips = project.clipMenuForSequence(sequences.at(1).representedObject);
    EXPECT_EQ(titles(clips), expectedTitles);
    EXPECT_EQ(project.clipIDsForSequence(sequences.at(1).representedObject), expectedIDs);

    // Loading set the busy flags, built the menu before the populate steps, and each step cleared its flag.
    const QStringList events = project.events();
    // The busy start, the menu and at least three more events. The order is checked for the first
    // two alone.
    ASSERT_GE(events.size(), 5);
    EXPECT_EQ(events.at(0), QStringLiteral("start busy"));
    EXPECT_EQ(events.at(1), QStringLiteral("sequences %1").arg(defined.size() + 1));
    EXPECT_FALSE(project.populatingMedia || project.populatingEffects || project.populatingMarkers);
}

TEST_F(ProjectTest, SequencesInBinsAndClipsAndEveryKindOfClipTitle)
{
    RecordingProject project;
    ASSERT_TRUE(project.loadAndWait(MyDocumentProject::kPublicXMLType, write(QStringLiteral("feature.xml"), kProject)));
    EXPECT_EQ(project.xmlType(), 0);
    const ProjectMenu sequences = project.sequenceMenu();
    // Document order, whatever the depth: "Reel 1" from the bin, "Inner" from inside its clip n1,
    // then the two that follow the bin. The third has neither name nor id and is still listed, and
    // the entity in the last is decoded.
    EXPECT_EQ(titles(sequences),
              (QStringList{QStringLiteral("(none)"),
                           QStringLiteral("Reel 1"),
                           QStringLiteral("Inner"),
                           QStringLiteral("Unknown sequence"),
                           QStringLiteral("Reel & 2")}));

    const platform::XMLNode reel = sequences.at(1).representedObject;
    const ProjectMenu clips = project.clipMenuForSequence(reel);
    // The still frame with an offset (c2) is a freeze frame, the one without (c3) a still. The
    // transition gets no entry, and neither does "Inside", which belongs to the nested sequence.
    // The last audio item has a file path but no name, and the path is not used as its title.
    EXPECT_EQ(titles(clips),
              (QStringList{QStringLiteral("(none)"),
                           QStringLiteral("Interview"),
                           QStringLiteral("Hold (freeze frame)"),
                           QStringLiteral("Logo (still)"),
                           QStringLiteral("Unknown generator"),
                           QStringLiteral("Master"),
                           QStringLiteral("Nest"),
                           QStringLiteral("Music (audio)"),
                           QStringLiteral("Unknown clip (audio)")}));
    EXPECT_EQ(clips.at(1).imageName, QStringLiteral("clip"));
    // Index 6 is "Nest", counting "(none)" as 0. The entry stands for the clip item in the track,
    // not for the sequence inside it.
    EXPECT_EQ(clips.at(6).representedObject.name(), QStringLiteral("clipitem"));
    // The id list lines up with the menu: empty for "(none)" and for items without an id.
    const std::optional<QStringList> ids = project.clipIDsForSequence(reel);
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids,
              (QStringList{QString(),
                           QStringLiteral("c1"),
                           QStringLiteral("c2"),
                           QStringLiteral("c3"),
                           QString(),
                           QStringLiteral("m1"),
                           QStringLiteral("n1"),
                           QStringLiteral("a1"),
                           QString()}));
    EXPECT_EQ(ids->size(), clips.size());

    // The nested sequence has its own menu; a sequence without media has only "(none)".
    EXPECT_EQ(titles(project.clipMenuForSequence(sequences.at(2).representedObject)),
              (QStringList{QStringLiteral("(none)"), QStringLiteral("Inside")}));
    EXPECT_EQ(titles(project.clipMenuForSequence(sequences.at(3).representedObject)),
              QStringList{QStringLiteral("(none)")});

    // Cached under the node path: an edit after the first question does not change the answer.
    reel.nodesForXPath(QStringLiteral("./media/video/track/clipitem[1]/name"))
        .first()
        .setStringValue(QStringLiteral("Renamed"));
    EXPECT_EQ(project.clipMenuForSequence(reel).at(1).title, QStringLiteral("Interview"));
    EXPECT_EQ(project.clipIDsForSequence(reel), ids);
    // A node without a path has no list.
    EXPECT_FALSE(project.clipIDsForSequence(platform::XMLNode()).has_value());
}

// A sequence used in several clips is written in full once and as an empty element with its id elsewhere, here
// before the full one.
TEST_F(ProjectTest, ASequenceUsedInSeveralClipsIsListedOnceWhereItIsWritten)
{
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<xmeml version="5"><project><name>P</name><children>
 <sequence id="seq-a"><name>Edit</name><media><video><track>
  <clipitem id="c1"><name>Nest</name><sequence id="seq-n"/></clipitem>
  <clipitem id="c2"><name>Nest</name><sequence id="seq-n"/></clipitem>
 </track></video></media></sequence>
 <bin><name>Nests</name><children>
  <sequence id="seq-n"><name>Nest</name><media><video><track>
   <clipitem id="c3"><name>Inside</name></clipitem></track></video></media></sequence>
 </children></bin>
</children></project></xmeml>
)";
    RecordingProject project;
    ASSERT_TRUE(project.loadAndWait(MyDocumentProject::kXMLFileType, write(QStringLiteral("nest.xml"), xml)));
    const ProjectMenu sequences = project.sequenceMenu();
    // Three entries although seq-n occurs three times. The two empty elements in c1 and c2 add
    // none, and "Nest" stands after "Edit", where the bin holds the full one.
    EXPECT_EQ(titles(sequences), (QStringList{"(none)", "Edit", "Nest"}));
    // Shows that the entry holds the full element: an empty one has no track to find "Inside" in.
    EXPECT_EQ(titles(project.clipMenuForSequence(sequences.at(2).representedObject)),
              (QStringList{"(none)", "Inside"}));
}

TEST_F(ProjectTest, FilesAreParsedLenientlyAndAFileWithoutXMLIsReported)
{
    // Unclosed and mismatched tags are repaired.
    RecordingProject repaired;
    // The clipitem is still open when the track ends, and xmeml is never closed.
    ASSERT_TRUE(repaired.loadAndWait(
        MyDocumentProject::kXMLFileType,
        write(QStringLiteral("broken.xml"),
              "<xmeml version=\"4\"><sequence id=\"s\"><name>Cuts and Pieces</name><media><video><track>"
              "<clipitem id=\"c\"><name>One</name></track></video></media></sequence>")));
    EXPECT_EQ(repaired.xmlType(), 1);
    EXPECT_EQ(titles(repaired.sequenceMenu()),
              (QStringList{QStringLiteral("(none)"), QStringLiteral("Cuts and Pieces")}));
    // The mending is not silent: a save would write the mended tree over the file.
    const QStringList mended = repaired.events().filter(QStringLiteral("alert "));
    // One alert for the whole load, though the file has more than one defect.
    ASSERT_EQ(mended.size(), 1) << repaired.events().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(mended.first().startsWith(QStringLiteral("alert The file was repaired while loading / Line ")))
        << mended.first().toStdString();
    // A well-formed file loads without one.
    RecordingProject wellFormed;
    ASSERT_TRUE(
        wellFormed.loadAndWait(MyDocumentProject::kXMLFileType,
                               write(QStringLiteral("whole.xml"),
                                     "<xmeml version=\"4\"><sequence id=\"s\"><name>Whole</name></sequence></xmeml>")));
    EXPECT_EQ(wellFormed.xmlType(), 1);
    EXPECT_TRUE(wellFormed.events().filter(QStringLiteral("alert ")).isEmpty());

    const QByteArray garbage = "this is no project\n";
    const QString path = write(QStringLiteral("notes.xml"), garbage);
    RecordingProject empty;
    ASSERT_TRUE(empty.loadAndWait(MyDocumentProject::kXMLFileType, path));
    EXPECT_TRUE(empty.xmlDoc().isNull());
    const QStringList events = empty.events();
    // Busy start, alert, busy stop. No "sequences" or "populated" event may appear, since there is
    // no document to build a menu from.
    ASSERT_EQ(events.size(), 3) << events.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(events.at(1).startsWith(QStringLiteral("alert Unable to load project / ")));
    // The prefix alone would satisfy the check above; the greater length shows that a reason
    // follows it.
    EXPECT_GT(events.at(1).size(), QStringLiteral("alert Unable to load project / ").size());
    EXPECT_EQ(events.at(2), QStringLiteral("stop busy"));
    {
        // The braces release the lock before startLoading below logs its refusal: the sink takes
        // the same mutex, and the test would hang if it were still held.
        std::lock_guard lock(logMutex);
        ASSERT_FALSE(systemLog.isEmpty());
        EXPECT_TRUE(systemLog.last().startsWith(QStringLiteral("Error loading document: ")));
    }
    // Nothing to save: the file stays as it was.
    QString error;
    EXPECT_FALSE(empty.writeProjectToURL(path, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(testsupport::readFile(path), garbage);

    // An unknown kind is refused at once.
    RecordingProject refused;
    // Called directly, with no wait, because the refusal and its log line are expected by the time
    // the call returns.
    EXPECT_FALSE(refused.startLoading(QStringLiteral("QuickTime Movie"), path));
    // Declared after the projects, so it is released before their destructors wait for threads.
    std::lock_guard lock(logMutex);
    EXPECT_EQ(systemLog.last(), QStringLiteral("Error loading document: wrong type"));
}

TEST_F(ProjectTest, AFinalCutProProjectLoadsThroughTheEditor)
{
    const std::shared_ptr<TWFinalCutProDouble> editor = TWFinalCutProDouble::install();
    const QString path = folder + QStringLiteral("/Feature.fcp");
    editor->addProject(path, kProject);
    editor->openProject(path);
    RecordingProject project;
    ASSERT_TRUE(project.loadAndWait(MyDocumentProject::kProjectType, path));
    EXPECT_TRUE(project.isFCPProject());
    EXPECT_EQ(project.xmlType(), 0);
    // "(none)" and the four sequences of kProject, as when the same XML is read from a file.
    EXPECT_EQ(project.sequenceMenu().size(), 5);
    EXPECT_EQ(editor->requests(QStringLiteral("eXML")).size(), 1);

    // Not installed: the alert, no populate step, the busy indicators stopped.
    editor->setVersion(QString());
    RecordingProject missing;
    ASSERT_TRUE(missing.loadAndWait(MyDocumentProject::kProjectType, path));
    EXPECT_EQ(
        missing.events(),
        (QStringList{QStringLiteral("start busy"),
                     QStringLiteral("alert Unable to load project / Final Cut Pro 7 is not installed on this system."),
                     QStringLiteral("stop busy")}));
    EXPECT_TRUE(missing.xmlDoc().isNull());
    // No populate step ran that could have cleared the flags, so they must be false after a failed
    // load as well.
    EXPECT_FALSE(missing.populatingMedia || missing.populatingEffects || missing.populatingMarkers);

    // Installed but not answering: no XML, no alert of the document's own.
    editor->setVersion(QStringLiteral("7.0.3"));
    editor->setFailure(QStringLiteral("eXML"), platform::AEError::timeout);
    RecordingProject silent;
    ASSERT_TRUE(silent.loadAndWait(MyDocumentProject::kProjectType, path));
    EXPECT_EQ(silent.events(), (QStringList{QStringLiteral("start busy"), QStringLiteral("stop busy")}));
    // The three loads have already been waited for, so none of them is still asking the editor
    // when it is taken away.
    TWFinalCutProDouble::uninstall();
}
