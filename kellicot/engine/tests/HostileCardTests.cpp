// Crafted cards and destinations that others can write to: what is on a card is copied as it is (links as links,
// never what they name; no set-uid bits; nothing that never ends), names that would forge a line of a checksum file
// or a formula of a spreadsheet are refused or defused, and a link planted in a destination makes that destination
// fail instead of leading the copy elsewhere.
#include "KellicotTestSupport.h"

#include "PostActions.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace kellicottest;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

class HostileTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        m_hooks.performPostActions = [](const std::shared_ptr<TWVolume> &) {};
        // What belongs to the person running the copy, outside every destination.
        m_private = m_folder + QStringLiteral("/home");
        ASSERT_TRUE(testsupport::writeFile(m_private + QStringLiteral("/.bashrc"), "the person's own settings\n"));
        ::chmod(QFile::encodeName(m_private + QStringLiteral("/.bashrc")).constData(), 0600);
        setDestinations({m_folder + QStringLiteral("/dest1"), m_folder + QStringLiteral("/dest2")});
    }

    QString m_private;
};

// Each card holds one crafted item beside an ordinary clip; the clip is always copied, the item as the case says.
TEST_F(HostileTest, CraftedCardsAreCopiedAsTheyAre)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &card)> craft;
        std::function<void(const QString &copy)> expectCopy;
        std::int64_t status;
    };
    const QString secret = m_private + QStringLiteral("/.bashrc");
    const Case cases[] = {
        {"a set-uid program",
         [](const QString &card) {
             ASSERT_TRUE(writePatternFile(card + QStringLiteral("/BIN/run"), 100, 5));
             ASSERT_EQ(::chmod(QFile::encodeName(card + QStringLiteral("/BIN/run")).constData(), 06755), 0);
         },
         [](const QString &copy) { EXPECT_EQ(modeOf(copy + QStringLiteral("/BIN/run")) & 07777, mode_t(0755)); },
         TWVolume::kStatusDone},
        {"a link to the person's private file",
         [&secret](const QString &card) { ASSERT_TRUE(QFile::link(secret, card + QStringLiteral("/DCIM/notes"))); },
         [&secret](const QString &copy) {
             EXPECT_TRUE(S_ISLNK(modeOf(copy + QStringLiteral("/DCIM/notes"))));
             EXPECT_EQ(QFile::symLinkTarget(copy + QStringLiteral("/DCIM/notes")), secret);
             EXPECT_FALSE(readChecksumFile(copy).contains(QStringLiteral("DCIM/notes")));
         },
         TWVolume::kStatusDone},
        {"a link to a device that never ends",
         [](const QString &card) {
             ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), card + QStringLiteral("/DCIM/ZERO.MOV")));
         },
         [](const QString &copy) { EXPECT_TRUE(S_ISLNK(modeOf(copy + QStringLiteral("/DCIM/ZERO.MOV")))); },
         TWVolume::kStatusDone},
        {"a link in place of a folder",
         [this](const QString &card) { ASSERT_TRUE(QFile::link(m_private, card + QStringLiteral("/PRIVATE"))); },
         [](const QString &copy) {
             EXPECT_TRUE(S_ISLNK(modeOf(copy + QStringLiteral("/PRIVATE"))));
             EXPECT_FALSE(readChecksumFile(copy).contains(QStringLiteral("PRIVATE/.bashrc")));
         },
         TWVolume::kStatusDone},
        {"a FIFO that nobody writes",
         [](const QString &card) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(card + QStringLiteral("/DCIM/pipe")).constData(), 0644), 0);
         },
         [](const QString &copy) { EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("/DCIM/pipe"))); },
         TWVolume::kStatusDone},
        {"a name with a line break that would forge a checksum line",
         [](const QString &card) {
             ASSERT_TRUE(writePatternFile(
                 card + QStringLiteral("/DCIM/A.MOV\n00000000000000000000000000000000\tDCIM/100EOS5D/MVI_0001.MOV"),
                 10,
                 6));
         },
         [](const QString &copy) {
             const QHash<QString, QString> lines = readChecksumFile(copy);
             EXPECT_EQ(lines.size(), 1);
             EXPECT_NE(lines.value(QStringLiteral("DCIM/100EOS5D/MVI_0001.MOV")), QString(32, QLatin1Char('0')));
             EXPECT_TRUE(checksumFileChecks(copy, QStringLiteral("md5sum")));
         },
         TWVolume::kStatusError},
    };
    int number = 0;
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const QString card = makeCard(
            m_folder, QStringLiteral("EOS%1").arg(++number), {{QStringLiteral("DCIM/100EOS5D/MVI_0001.MOV"), 70000}});
        row.craft(card);
        const auto volume = listVolume(card);
        m_interface.failurePanels.clear();
        controller().addVolumeToQueue(volume);
        waitForJobs();
        ASSERT_EQ(volume->status(), row.status) << volume->errorString().toStdString();
        for (const QString &copy : volume->destinations()) {
            EXPECT_EQ(testsupport::run(QStringLiteral("cmp"),
                                       {card + QStringLiteral("/DCIM/100EOS5D/MVI_0001.MOV"),
                                        copy + QStringLiteral("/DCIM/100EOS5D/MVI_0001.MOV")})
                          .exitCode,
                      0);
            row.expectCopy(copy);
        }
        // A refused item is a failure the person sees.
        EXPECT_EQ(m_interface.failurePanels.isEmpty(), row.status == TWVolume::kStatusDone);
        EXPECT_EQ(testsupport::readFile(secret), QByteArray("the person's own settings\n"));
    }
}

// A destination others can write to, where a link is planted at a name the copy is about to write (a file of the
// card, or a folder of it) pointing into the person's own files: that destination fails once, clearly, the link
// is never followed, and the other destination gets the whole card.
TEST_F(HostileTest, ALinkPlantedInADestinationNeverRedirectsTheCopy)
{
    struct Case
    {
        const char *name;
        QString plantAt;     // below the second destination's folder
        QString linkTarget;  // in the person's files
        QString plantedWhen; // the file whose copy starts as the link appears
    };
    const Case cases[] = {
        // Between the removal of an old copy and the new one: the copy would empty the person's file into the card's.
        {"at a file",
         QStringLiteral("DCIM/100EOS5D/MVI_0002.MOV"),
         QStringLiteral("/.bashrc"),
         QStringLiteral("MVI_0002.MOV")},
        {"at a folder", QStringLiteral("DCIM/101EOS5D"), QString(), QStringLiteral("A_FIRST.TXT")},
    };
    int number = 0;
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const QString card = makeCard(m_folder,
                                      QStringLiteral("SHARED%1").arg(++number),
                                      {{QStringLiteral("A_FIRST.TXT"), 10},
                                       {QStringLiteral("DCIM/100EOS5D/MVI_0002.MOV"), 50000},
                                       {QStringLiteral("DCIM/101EOS5D/MVI_0003.MOV"), 60000}});
        std::shared_ptr<TWVolume> volume;
        bool planted = false;
        // Planted once the copy is under way (the destination folder is new), as another user watching would.
        wrapCopies([&](const CopyCall &call) {
            if (!planted && call.source.endsWith(row.plantedWhen)) {
                planted = true;
                const QString folder = volume->destinations().value(1);
                QDir().mkpath(QFileInfo(folder + QLatin1Char('/') + row.plantAt).path());
                EXPECT_TRUE(QFile::link(m_private + row.linkTarget, folder + QLatin1Char('/') + row.plantAt));
            }
            return call.copy();
        });
        m_controller.reset();
        volume = listVolume(card);
        controller().addVolumeToQueue(volume);
        waitForJobs();
        EXPECT_EQ(volume->status(), TWVolume::kStatusError);
        EXPECT_FALSE(volume->failedFiles().isEmpty());
        EXPECT_EQ(testsupport::readFile(m_private + QStringLiteral("/.bashrc")),
                  QByteArray("the person's own settings\n"));
        EXPECT_FALSE(QFileInfo::exists(m_private + QStringLiteral("/MVI_0003.MOV")));
        EXPECT_TRUE(S_ISLNK(modeOf(volume->destinations().value(1) + QLatin1Char('/') + row.plantAt)));
        QString differences;
        EXPECT_TRUE(treesEqual(card, volume->destinations().value(0), &differences)) << differences.toStdString();
        EXPECT_TRUE(checksumFileChecks(volume->destinations().value(0), QStringLiteral("md5sum")));
    }
}

// The project spreadsheet: a name a spreadsheet program would take for a formula is written after an apostrophe;
// a link planted in the spreadsheet's place is refused, never read through or replaced.
TEST_F(HostileTest, SpreadsheetCellsAreNeverFormulasAndItsFileNeverALink)
{
    kellicot::PostActions postActions(controller());
    const QString project = m_folder + QStringLiteral("/dest1/Shoot");
    const QString sheet = project + QStringLiteral("/Shoot Metadata.csv");
    QDir().mkpath(project);
    struct Case
    {
        QString name;
        QString cell;
    };
    const Case cases[] = {
        {QStringLiteral("=HYPERLINK(\"http://x\")"), QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\")\"")},
        {QStringLiteral("+1"), QStringLiteral("'+1")},
        {QStringLiteral("-2+3"), QStringLiteral("'-2+3")},
        {QStringLiteral("@SUM(A1)"), QStringLiteral("'@SUM(A1)")},
        {QStringLiteral("\tTAB"), QStringLiteral("'\tTAB")},
        {QStringLiteral("\rCR"), QStringLiteral("\"'\rCR\"")},
        {QStringLiteral("A001"), QStringLiteral("A001")},
        {QStringLiteral("a=b"), QStringLiteral("a=b")},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name.toStdString());
        QFile::remove(sheet);
        auto volume = TWVolume::volumeWithName(row.name, m_folder, -1, kellicot::KellicotPreferences::shared());
        volume->setDestinations({project + QStringLiteral("/1/A001")});
        ASSERT_TRUE(postActions.writeMetadataToFile(sheet, volume));
        const QString text = QString::fromUtf8(testsupport::readFile(sheet));
        EXPECT_TRUE(text.section(QLatin1Char('\n'), 1).startsWith(row.cell + QLatin1Char(','))) << text.toStdString();
    }

    QFile::remove(sheet);
    ASSERT_TRUE(QFile::link(m_private + QStringLiteral("/.bashrc"), sheet));
    auto volume
        = TWVolume::volumeWithName(QStringLiteral("CARD"), m_folder, -1, kellicot::KellicotPreferences::shared());
    EXPECT_FALSE(postActions.writeMetadataToFile(sheet, volume));
    EXPECT_TRUE(S_ISLNK(modeOf(sheet)));
    EXPECT_EQ(testsupport::readFile(m_private + QStringLiteral("/.bashrc")), QByteArray("the person's own settings\n"));
}

} // namespace
