// When a folder's file counts as a finished render: the folder check's rules, and the batch sorting that arms it.
#include "AgentTestSupport.h"

#include "MainThread.h"
#include "SystemTools.h"
#include "TWFinderInfo.h"
#include "TolvaneSettings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <iostream>

using agenttest::RecordingController;
using agenttest::TestClock;
using agenttest::writeFileOfSize;

namespace {

// Checks which files the folder check reports as finished renders, and when that check is armed.
// The tests write files of chosen size, age and place, then either call check(), which names the
// folder and runs processFolders directly, or send batches of file events and let the controller's
// own timer do it. The recording controller collects the reported records in "finished", which
// grows until a test clears it. The last test covers how processor use is read from a replaced ps.
class RenderWatchingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every notice switched off: the tests look at the renders the check tells.
        agenttest::writeSettings({{QStringLiteral("notifyGrowl"), 0}, {QStringLiteral("notifySound"), 0}});
        m_clock = std::make_shared<TestClock>();
        m_env = agenttest::testEnvironment(m_clock, agenttest::makeSettingsApplication());
        m_root = testsupport::makeTempDir(QStringLiteral("watched"));
    }

    // Takes m_env as it is at the moment of the call, so a test that replaces a hook, such as
    // sleep, does so first.
    std::unique_ptr<RecordingController> controller()
    {
        auto c = std::make_unique<RecordingController>(m_env);
        c->tell = true;
        return c;
    }

    // Runs the folder check over one folder, as the settle timer would.
    QList<QVariantMap> check(RecordingController &c, const QString &folder)
    {
        // Folder keys end in a slash, the form the event batches use too; the value is the time
        // noted for the folder.
        c.setCurrentFolders({{folder + QLatin1Char('/'), m_clock->now}});
        c.processFolders();
        // Returns all that was collected so far, not only this run's share. Clear "finished"
        // before a second check if the first one found something.
        return c.finished;
    }

    std::shared_ptr<TestClock> m_clock;
    tolvanehelper::AgentEnvironment m_env;
    QString m_root;
};

// Keeps the order of the records, so comparing the result also checks the order in which the
// renders were told.
QStringList namesOf(const QList<QVariantMap> &records)
{
    QStringList names;
    for (const QVariantMap &r : records)
        names << r.value(QStringLiteral("watchFilename")).toString();
    return names;
}

// Writes no byte order mark; the log files of the media encoder cases consist of this text alone.
QByteArray utf16le(const QString &text)
{
    QStringEncoder encoder(QStringEncoder::Utf16LE);
    return encoder(text);
}

} // namespace

// Which files of a quiet folder are told, and as what kind of render.
TEST_F(RenderWatchingTest, TheFolderCheckTellsCompleteFreshMovies)
{
    // One second beyond the limit of a minute.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-61);
    // The size must be above 100 KiB: 102400 bytes are not told, 102401 are. The subfolder is part
    // of the case, since a path with "Avid MediaFiles" or the media encoder's preferences changes
    // which files count and their type. For the encoder's log the stop has to come last: "Queue
    // Stopped" followed by "Encoding next" is a queue that runs again. The type stays empty where
    // nothing is told, as there is no record to compare it with.
    const struct
    {
        const char *name;
        QString subfolder;
        QStringList files; // "name:size", "name:size:old", "name:size:MooV", "name/" a folder, "name:log:text"
        QStringList told;  // in order
        QString type;
    } cases[] = {
        {"exactly 100 KiB", QStringLiteral("a"), {QStringLiteral("edge.mov:102400")}, {}, {}},
        {"a byte more",
         QStringLiteral("b"),
         {QStringLiteral("edge.mov:102401")},
         {QStringLiteral("edge.mov")},
         QStringLiteral("watchFile")},
        {"older than a minute", QStringLiteral("c"), {QStringLiteral("old.mov:500000:old")}, {}, {}},
        {"hidden, folders and other kinds",
         QStringLiteral("d"),
         {QStringLiteral(".hidden.mov:500000"), QStringLiteral("folder.mov/"), QStringLiteral("notes.doc:500000")},
         {},
         {}},
        {"any name with the type MooV",
         QStringLiteral("e"),
         {QStringLiteral("Render 12:500000:MooV")},
         {QStringLiteral("Render 12")},
         QStringLiteral("watchFile")},
        {"upper-case extension",
         QStringLiteral("f"),
         {QStringLiteral("CLIP.MXF:500000")},
         {QStringLiteral("CLIP.MXF")},
         QStringLiteral("watchFile")},
        {"only MXF files under Avid MediaFiles",
         QStringLiteral("Avid MediaFiles/MXF/1"),
         {QStringLiteral("a.mov:500000"), QStringLiteral("b.mxf:500000")},
         {QStringLiteral("b.mxf")},
         QStringLiteral("avidRender")},
        {"the media encoder's log once its queue stopped",
         QStringLiteral("Preferences/Adobe/Adobe Media Encoder/5.0"),
         {QStringLiteral("AMEEncodingLog.txt:log:Encoding...\nQueue Stopped\n"), QStringLiteral("out.mov:500000")},
         {QStringLiteral("AMEEncodingLog.txt")},
         QStringLiteral("ameQueue")},
        {"the media encoder's log while its queue runs",
         QStringLiteral("x/Preferences/Adobe/Adobe Media Encoder/5.0"),
         {QStringLiteral("AMEEncodingLog.txt:log:Queue Stopped\nEncoding next")},
         {},
         {}},
        {"two renders finished together, the freshest first",
         QStringLiteral("g"),
         {QStringLiteral("first.mov:200000:old30"), QStringLiteral("second.mov:200000")},
         {QStringLiteral("second.mov"), QStringLiteral("first.mov")},
         QStringLiteral("watchFile")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = m_root + QLatin1Char('/') + c.subfolder;
        QDir().mkpath(folder);
        bool typesWork = true;
        for (const QString &spec : c.files) {
            // "edge.mov:102401" gives the name and the size. The third part is often absent, so it
            // is read with value(), which then returns an empty string.
            const QStringList parts = spec.split(QLatin1Char(':'));
            const QString path = folder + QLatin1Char('/') + parts.at(0);
            // Has to be tested first: "folder.mov/" has a single part, and the at(1) in the last
            // branch would be out of range.
            if (spec.endsWith(QLatin1Char('/'))) {
                QDir().mkpath(path);
            } else if (parts.value(1) == QStringLiteral("log")) {
                // Joins everything after the second colon again, so a colon in the log's own text
                // would survive the split.
                ASSERT_TRUE(testsupport::writeFile(path, utf16le(parts.mid(2).join(QLatin1Char(':')))));
            } else {
                const QString when = parts.value(2);
                // "old30" is still inside the minute but older than a file written now. So
                // second.mov must come before first.mov, against both the order of writing and the
                // alphabet, which leaves the age to decide.
                writeFileOfSize(path,
                                parts.at(1).toLongLong(),
                                when == QStringLiteral("old")     ? old
                                : when == QStringLiteral("old30") ? QDateTime::currentDateTime().addSecs(-30)
                                                                  : QDateTime());
                // The type is kept in a user attribute of the file. False means that this file
                // system can't hold one, and the case is then passed over instead of failing.
                if (when == QStringLiteral("MooV"))
                    typesWork = TWFinderInfo::setTypeAndCreator(path, "MooV", "TVOD");
            }
        }
        if (!typesWork) {
            std::cout << "skipped: this file system keeps no user attributes for the HFS type\n";
            continue;
        }
        // A new controller for each case, so no memory of renders already told carries over.
        auto c2 = controller();
        const QList<QVariantMap> told = check(*c2, folder);
        EXPECT_EQ(namesOf(told), c.told);
        // Every record of a case must have the same type, and its full path must be the checked
        // folder plus the file name.
        for (const QVariantMap &record : told) {
            EXPECT_EQ(record.value(QStringLiteral("type")).toString(), c.type);
            EXPECT_EQ(record.value(QStringLiteral("fullPath")).toString(),
                      folder + QLatin1Char('/') + record.value(QStringLiteral("watchFilename")).toString());
        }
        // told once: the same files do not come back while they stay as they are
        c2->finished.clear();
        // The files are still fresh and large enough, so an empty result shows that the controller
        // remembers them.
        EXPECT_TRUE(check(*c2, folder).isEmpty());
    }
}

// A file still growing during the size wait is left for the next write; once it stays put it is told.
TEST_F(RenderWatchingTest, AFileThatGrowsDuringTheWaitIsNotTold)
{
    const QString movie = m_root + QStringLiteral("/growing/render.mov");
    writeFileOfSize(movie, 300000);
    bool grow = true;
    // Takes the place of the real wait, so the test doesn't pause. The file grows from 300000 to
    // 400000 bytes inside it, between the two looks at the size.
    m_env.sleep = [&](int seconds) {
        EXPECT_EQ(seconds, 3);
        if (grow)
            writeFileOfSize(movie, 400000);
    };
    auto c = controller();
    EXPECT_TRUE(check(*c, QFileInfo(movie).path()).isEmpty());
    grow = false;
    // The same controller tells the file now, at a steady 400000 bytes, so leaving it out the
    // first time did not mark it as told.
    EXPECT_EQ(namesOf(check(*c, QFileInfo(movie).path())), QStringList{QStringLiteral("render.mov")});
}

// Render folders of the editors: a Final Cut Pro render names its project, a Premiere preview folder its project
// file; each editor busy above 65% of a processor keeps its folder for later.
TEST_F(RenderWatchingTest, EditorRenderFoldersNameTheirProjects)
{
    const QString fcp = m_root + QStringLiteral("/Render Files");
    const QString premiere = m_root + QStringLiteral("/Previews");
    // The first folder below the render path is the project: "Trailer/Sequence 1/r1.mov" belongs
    // to "Trailer". r0.mov lies directly in the render path and so has no project.
    writeFileOfSize(fcp + QStringLiteral("/Trailer/Sequence 1/r1.mov"), 200000);
    writeFileOfSize(fcp + QStringLiteral("/r0.mov"), 200000);
    // The project is the folder's name without its suffix, so "Promo.PRV" gives "Promo".
    writeFileOfSize(premiere + QStringLiteral("/Adobe Premiere Pro Video Previews/Promo.PRV/p.mov"), 200000);
    auto c = controller();
    // The render paths must be known before processFolders runs, because they decide whether a
    // folder belongs to an editor.
    c->setFcpRenderPath(fcp);
    c->setPremierePaths({premiere});
    c->setCurrentFolders({{fcp + QStringLiteral("/Trailer/Sequence 1/"), m_clock->now},
                          {fcp + QStringLiteral("/"), m_clock->now},
                          {premiere + QStringLiteral("/Adobe Premiere Pro Video Previews/Promo.PRV/"), m_clock->now}});
    c->processFolders();
    ASSERT_EQ(c->finished.size(), 3);
    // Looked up by file name, so the order in which the three folders are worked through doesn't
    // matter.
    QHash<QString, QVariantMap> byName;
    for (const QVariantMap &r : std::as_const(c->finished))
        byName.insert(r.value(QStringLiteral("watchFilename")).toString(), r);
    EXPECT_EQ(byName[QStringLiteral("r1.mov")].value(QStringLiteral("type")), QStringLiteral("fcpRender"));
    EXPECT_EQ(byName[QStringLiteral("r1.mov")].value(QStringLiteral("projectName")), QStringLiteral("Trailer"));
    EXPECT_EQ(byName[QStringLiteral("r0.mov")].value(QStringLiteral("type")), QStringLiteral("fcpRender"));
    // The key must be absent, not just empty.
    EXPECT_FALSE(byName[QStringLiteral("r0.mov")].contains(QStringLiteral("projectName")));
    EXPECT_EQ(byName[QStringLiteral("p.mov")].value(QStringLiteral("type")), QStringLiteral("premiereRender"));
    EXPECT_EQ(byName[QStringLiteral("p.mov")].value(QStringLiteral("projectName")), QStringLiteral("Promo"));
}

// The batch sorting: a fresh movie flags its folder and arms the check; "Constant Frames" folders and folders with
// nothing to tell are not flagged; a batch that flags nothing keeps the earlier folders' check armed, so a render
// that goes quiet meanwhile is still told.
TEST_F(RenderWatchingTest, BatchesFlagFoldersAndKeepTheCheckArmed)
{
    const QString rendered = m_root + QStringLiteral("/out");
    const QString empty = m_root + QStringLiteral("/empty");
    const QString frames = m_root + QStringLiteral("/cache/Constant Frames");
    // This movie is large and fresh enough to be told, so only the folder's name can keep it out.
    writeFileOfSize(frames + QStringLiteral("/f.mov"), 200000);
    QDir().mkpath(empty);
    auto c = controller();
    // Builds a batch as the controller receives it: one map per folder, with its path ending in a
    // slash.
    auto batch = [](const QStringList &folders) {
        QVariantList events;
        for (const QString &folder : folders)
            events << QVariantMap{{QStringLiteral("path"), folder + QLatin1Char('/')}};
        return events;
    };
    c->fileSystemEventsReceived(batch({frames, empty}));
    EXPECT_FALSE(c->isFolderCheckPending());
    EXPECT_TRUE(c->currentFolders().isEmpty());

    writeFileOfSize(rendered + QStringLiteral("/final.mov"), 200000);
    // The first batch that flags something. The two after-effects to watch are the armed check and
    // the remembered folder.
    c->fileSystemEventsReceived(batch({rendered}));
    EXPECT_TRUE(c->isFolderCheckPending());
    c->fileSystemEventsReceived(batch({empty}));
    EXPECT_TRUE(c->isFolderCheckPending());
    // Exactly one folder: the empty one was not added, and the batch that brought it did not
    // remove the earlier one.
    EXPECT_EQ(c->currentFolders().keys(), QStringList{rendered + QLatin1Char('/')});
    // processFolders isn't called here; the armed timer has to run the check itself while the main
    // loop turns.
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return !c->finished.isEmpty(); }, 20, 10000));
    EXPECT_EQ(namesOf(c->finished), QStringList{QStringLiteral("final.mov")});
    // The check disarms once it has run.
    EXPECT_FALSE(c->isFolderCheckPending());
}

// The busy test reads the processor column of the first "ps aux" line that names the program.
TEST_F(RenderWatchingTest, ProcessorUseIsReadFromPs)
{
    const QString listing = testsupport::makeTempDir() + QStringLiteral("/ps.txt");
    // cat prints the prepared file in place of the process list. The entry is set once, and each
    // case only rewrites the file.
    platform::SystemTools::setEntry(QStringLiteral("/bin/ps"), [listing](const QStringList &) {
        return platform::SystemTools::Command{QStringLiteral("/bin/cat"), {listing}};
    });
    // The value is cut, not rounded: 71.9 gives 71. Of two matching lines the first counts, so
    // 66.2 wins over 99.0. A line that names the program but has no number in the processor column
    // is passed over, which leads to 80. A lone line without a heading gives 0, and so does a list
    // without the program.
    const struct
    {
        QByteArray output;
        int percent;
    } cases[] = {
        {"USER PID %CPU %MEM COMMAND\nann 12 71.9 3.0 /opt/Final Cut Pro\n", 71},
        {"USER PID %CPU %MEM COMMAND\nann 3 5.0 0.1 other\nann 12 66.2 3.0 Final Cut Pro\nann 13 99.0 1.0 Final Cut "
         "Pro\n",
         66},
        {"USER PID %CPU %MEM COMMAND\nFinal Cut Pro\nann 12 80.0 1.0 Final Cut Pro\n", 80},
        {"ann 12 71.9 3.0 Final Cut Pro", 0},
        {"USER PID %CPU %MEM COMMAND\nann 12 71.9 3.0 Motion\n", 0},
    };
    auto c = controller();
    for (const auto &c2 : cases) {
        ASSERT_TRUE(testsupport::writeFile(listing, c2.output));
        EXPECT_EQ(c->cpuUsageForApplication(QStringLiteral("Final Cut Pro")), c2.percent) << c2.output.constData();
    }
    // The table is process-wide; without this, later tests would read the prepared list as well.
    platform::SystemTools::resetTable();
}
