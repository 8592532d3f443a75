// The Final Cut Pro X document without windows: opening tests the file, a run removes the first project's filters
// and markers from a fresh read of the file, and the save writes the result as other readers expect it.

#include "TWFCPXDocProject.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <mutex>

using haverly::TWFCPXDocProject;

namespace {

// The first layout: resources inside the project, filters naming their effect in "ref". The effects carry "id";
// one also carries a "ref", which is what the resource rule compares.
const char kFirstLayout[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.0">
  <project name="Cut">
    <resources>
      <effect id="r1" name="Gaussian Blur"/>
      <effect id="r2" ref="glow" name="Glow"/>
      <effect id="r3" name="Kept"/>
    </resources>
    <sequence>
      <spine>
        <clip name="A"><filter ref="r1"/><filter name="Unnamed"/><marker value="first"/><note><![CDATA[a < b & "c"]]></note></clip>
        <clip name="B"><filter ref="glow"/><marker value="second"/></clip>
      </spine>
    </sequence>
    <sequence><spine><clip name="C"><filter ref="r3"/><marker value="outside"/></clip></spine></sequence>
  </project>
  <project name="Other"><sequence><spine><clip name="D"><filter ref="r1"/><marker value="other"/></clip></spine></sequence></project>
</fcpxml>
)";

// Records the hooks as the window would see them.
class RecordingFCPXProject : public TWFCPXDocProject
{
public:
    ~RecordingFCPXProject() override { waitForThreads(); }

    QStringList events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Cancels as soon as the label shows, as a click on the sheet's Cancel would.
    QString cancelAtLabel;

protected:
    void showProgress() override { note(QStringLiteral("show")); }
    void endProgress() override { note(QStringLiteral("end")); }
    void setProgressLabelText(const QString &text) override
    {
        note(QStringLiteral("label ") + text);
        if (text == cancelAtLabel)
            setProcessingCancelled(true);
    }
    void presentAlert(const QString &message, const QString &informativeText) override
    {
        note(QStringLiteral("alert ") + message + QStringLiteral(" / ") + informativeText);
    }
    void documentDidChange() override { note(QStringLiteral("changed")); }

private:
    void note(const QString &event)
    {
        std::lock_guard lock(m_mutex);
        m_events.append(event);
    }
    mutable std::mutex m_mutex;
    QStringList m_events;
};

class FCPXDocumentTest : public testing::Test
{
protected:
    void SetUp() override { folder = testsupport::makeTempDir(QStringLiteral("fcpx")); }

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder + QLatin1Char('/') + name;
        testsupport::writeFile(path, bytes);
        return path;
    }
    static QByteArray xpath(const QString &query, const QString &path)
    {
        return testsupport::run(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), query, path})
            .standardOutput.trimmed();
    }
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString folder;
};

} // namespace

// Opening accepts only well-formed XML with a project; an event or library export is refused with the reason the
// person is shown.
TEST_F(FCPXDocumentTest, OpeningNeedsAProject)
{
    const QString invalid = TWFCPXDocProject::kInvalidProjectMessage + QStringLiteral(". ")
                            + TWFCPXDocProject::kInvalidProjectInformation;
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool opens;
        bool invalidProject;
    } cases[] = {
        {"Cut.fcpxml", kFirstLayout, true, false},
        {"Library.fcpxml",
         "<fcpxml version=\"1.8\"><library><event><project name=\"P\"/></event></library></fcpxml>",
         false,
         true},
        {"Event.fcpxml", "<fcpxml><event/></fcpxml>", false, true},
        {"Notes.fcpxml", "These are notes, not XML.\n", false, false},
        {"Cut.fcpxml.missing", QByteArray(), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("%1/%2").arg(folder, QString::fromLatin1(c.name));
        if (!c.bytes.isEmpty())
            testsupport::writeFile(path, c.bytes);
        RecordingFCPXProject project;
        QString error;
        EXPECT_EQ(project.readProject(path, &error), c.opens);
        if (c.opens) {
            EXPECT_EQ(project.projectPath(), path);
            EXPECT_TRUE(project.xmlDoc().isNull()); // nothing is kept until a run
        } else if (c.invalidProject) {
            EXPECT_EQ(error, invalid);
        } else {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_NE(error, invalid);
        }
    }
}

// Both rules on the first layout: the first project's first sequence loses its filters (with and without "ref")
// and markers; the effect whose own "ref" matches goes, effects known by "id" stay; everything outside stays; the
// save keeps CDATA and the document type and writes no Finder information.
TEST_F(FCPXDocumentTest, TheRulesTouchOnlyTheFirstSequenceOfTheFirstProject)
{
    const QString path = write(QStringLiteral("Cut.fcpxml"), kFirstLayout);
    RecordingFCPXProject project;
    ASSERT_TRUE(project.readProject(path, nullptr));

    // A save before any run fails and leaves the file as it was.
    QString error;
    EXPECT_FALSE(project.writeToURL(path, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(path), QByteArray(kFirstLayout));

    project.startProcessing(true, true);
    EXPECT_EQ(project.events(),
              (QStringList{"show",
                           "label Initializing...",
                           "label Removing filters...",
                           "label Removing markers...",
                           "end",
                           "changed",
                           "alert Processing complete / Please save the XML file."}));
    ASSERT_FALSE(project.xmlDoc().isNull());
    const QString saved = folder + QStringLiteral("/Saved.fcpxml");
    ASSERT_TRUE(project.writeToURL(saved, &error)) << error.toStdString();

    EXPECT_EQ(xpath(QStringLiteral("count(/fcpxml/project[1]/sequence[1]//filter)"), saved), "0");
    EXPECT_EQ(xpath(QStringLiteral("count(/fcpxml/project[1]/sequence[1]//marker)"), saved), "0");
    EXPECT_EQ(xpath(QStringLiteral("concat((//marker)[1]/@value, ',', (//marker)[2]/@value)"), saved), "outside,other");
    EXPECT_EQ(xpath(QStringLiteral("count(//filter)"), saved), "2");
    EXPECT_EQ(xpath(QStringLiteral("concat((//effect)[1]/@id, ',', (//effect)[2]/@id, ',', count(//effect))"), saved),
              "r1,r3,2");
    EXPECT_EQ(xpath(QStringLiteral("string(//note)"), saved), "a < b & \"c\"");
    const QByteArray bytes = readAll(saved);
    EXPECT_TRUE(bytes.contains("<![CDATA[a < b & \"c\"]]>"));
    EXPECT_TRUE(bytes.contains("<!DOCTYPE fcpxml>"));
    EXPECT_TRUE(bytes.contains("\n  <project")); // pretty printed
    if (testsupport::haveTool(QStringLiteral("getfattr"))) {
        const testsupport::ProcessResult info = testsupport::run(
            QStringLiteral("getfattr"), {QStringLiteral("-n"), QStringLiteral("user.com.apple.FinderInfo"), saved});
        EXPECT_NE(info.exitCode, 0) << info.standardOutput.toStdString();
    }
    // The file the document was opened from is left as it was.
    EXPECT_EQ(readAll(path), QByteArray(kFirstLayout));
}

// With both boxes unticked a run still ends in "Processing complete" with changed content, equal to the file.
TEST_F(FCPXDocumentTest, ARunWithoutRulesStillCompletes)
{
    const QString path = write(QStringLiteral("Cut.fcpxml"), kFirstLayout);
    RecordingFCPXProject project;
    ASSERT_TRUE(project.readProject(path, nullptr));
    ASSERT_TRUE(project.process(false, false));
    project.waitForThreads();
    EXPECT_FALSE(project.isProcessing());
    EXPECT_EQ(project.events(),
              (QStringList{"show",
                           "label Initializing...",
                           "end",
                           "changed",
                           "alert Processing complete / Please save the XML file."}));
    const QString saved = folder + QStringLiteral("/Saved.fcpxml");
    ASSERT_TRUE(project.writeToURL(saved, nullptr));
    EXPECT_EQ(xpath(QStringLiteral("count(//marker)"), saved), "4");
    EXPECT_EQ(xpath(QStringLiteral("count(//filter)"), saved), "5");
}

// Cancel during the markers of a large file: the run stops at the next marker and the document keeps what it had.
TEST_F(FCPXDocumentTest, CancelKeepsTheContent)
{
    QByteArray markers;
    for (int i = 0; i < 20000; ++i)
        markers += "<marker start=\"" + QByteArray::number(i) + "s\" value=\"M\"/>";
    const QString path = write(QStringLiteral("Long.fcpxml"),
                               "<?xml version=\"1.0\"?><fcpxml><project><sequence><spine><clip>" + markers
                                   + "</clip></spine></sequence></project></fcpxml>");
    RecordingFCPXProject project;
    ASSERT_TRUE(project.readProject(path, nullptr));

    // A first, whole run gives content; a cancelled second one keeps it.
    project.startProcessing(false, false);
    const platform::XMLDocument first = project.xmlDoc();
    ASSERT_FALSE(first.isNull());
    project.cancelAtLabel = QStringLiteral("Removing markers...");
    project.startProcessing(true, true);
    EXPECT_EQ(project.events().mid(5),
              (QStringList{
                  "show", "label Initializing...", "label Removing filters...", "label Removing markers...", "end"}));
    EXPECT_TRUE(project.xmlDoc() == first);
    EXPECT_EQ(first.nodesForXPath(QStringLiteral("//marker")).size(), 20000);
}

// The file gone before the run: the run says so with the reason, and the document keeps its content.
TEST_F(FCPXDocumentTest, AFileGoneBeforeTheRunIsReported)
{
    const QString path = write(QStringLiteral("Cut.fcpxml"), kFirstLayout);
    RecordingFCPXProject project;
    ASSERT_TRUE(project.readProject(path, nullptr));
    ASSERT_TRUE(QFile::remove(path));
    project.startProcessing(true, true);
    const QStringList events = project.events();
    ASSERT_EQ(events.size(), 4);
    EXPECT_EQ(events.mid(0, 3), (QStringList{"show", "label Initializing...", "end"}));
    EXPECT_TRUE(events.at(3).startsWith(QStringLiteral("alert Unable to load XML data / ")));
    EXPECT_GT(events.at(3).size(), QStringLiteral("alert Unable to load XML data / ").size());
    EXPECT_TRUE(project.xmlDoc().isNull());
}

// The rules run as written on today's files (resources under "fcpxml", effects only in transitions): the filter
// rule finds nothing, and the marker rule removes exactly what xmlstarlet removes.
TEST_F(FCPXDocumentTest, AnEditorsProjectFileReadsBackAsXmlstarletEditsIt)
{
    const QString original = testsupport::sourceDir() + QStringLiteral("/../shared/data/fcpxml/fcpx_project.fcpxml");
    if (!QFile::exists(original))
        GTEST_SKIP() << "../shared/data is not there";
    if (!testsupport::haveTool(QStringLiteral("xmlstarlet")))
        GTEST_SKIP() << "xmlstarlet is not installed";
    const QString edited = folder + QStringLiteral("/expected.fcpxml");
    const testsupport::ProcessResult edit = testsupport::run(QStringLiteral("xmlstarlet"),
                                                             {QStringLiteral("ed"),
                                                              QStringLiteral("-d"),
                                                              QStringLiteral("/fcpxml/project[1]/sequence[1]//marker"),
                                                              original});
    ASSERT_EQ(edit.exitCode, 0);
    testsupport::writeFile(edited, edit.standardOutput);
    const auto canonical = [](const QString &path) {
        return testsupport::run(QStringLiteral("xmllint"),
                                {QStringLiteral("--noblanks"), QStringLiteral("--c14n"), path})
            .standardOutput;
    };
    const struct
    {
        bool filters;
        bool markers;
        QString expected;
    } cases[] = {{false, true, edited}, {true, false, original}, {true, true, edited}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "filters " << c.filters << " markers " << c.markers);
        RecordingFCPXProject project;
        ASSERT_TRUE(project.readProject(original, nullptr));
        project.startProcessing(c.filters, c.markers);
        const QString saved = folder + QStringLiteral("/saved.fcpxml");
        ASSERT_TRUE(project.writeToURL(saved, nullptr));
        EXPECT_EQ(canonical(saved), canonical(c.expected));
        EXPECT_TRUE(readAll(saved).contains("<!DOCTYPE fcpxml>"));
    }
}

// A filter's "ref" is compared with the effects' as text: markup in it that a query would run selects nothing.
TEST_F(FCPXDocumentTest, AReferenceIsComparedNotRunAsAQuery)
{
    const QString path
        = write(QStringLiteral("Tricky.fcpxml"),
                R"(<fcpxml><project><resources><effect id="r1" ref="a"/><effect id="r2" ref="b"/></resources>
<sequence><filter ref="x&quot;] | /fcpxml/project[1]/resources[1]/effect[@ref=&quot;b"/></sequence></project></fcpxml>)");
    RecordingFCPXProject project;
    ASSERT_TRUE(project.readProject(path, nullptr));
    project.startProcessing(true, false);
    const platform::XMLDocument result = project.xmlDoc();
    ASSERT_FALSE(result.isNull());
    EXPECT_TRUE(result.nodesForXPath(QStringLiteral("//filter")).isEmpty());
    EXPECT_EQ(result.nodesForXPath(QStringLiteral("//effect")).size(), 2);
}
