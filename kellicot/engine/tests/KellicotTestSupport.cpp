/*
 * Gives the engine tests their surroundings: repeatable card contents, checks of the copies and a
 * fixture that drives one TransferController. A test makes a card, lists it, queues it, waits for
 * the jobs and then compares the result with outside tools such as diff and md5sum, so the engine
 * is not judged by its own code. The preferences are shared by the whole process, so SetUp clears
 * and refills them before each test. The controller is made on first use and takes m_hooks then,
 * so hooks are set before that or the controller is reset afterwards.
 */
#include "KellicotTestSupport.h"

#include "KellicotVolumeChecker.h"
#include "MainThread.h"
#include "SystemTools.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

#include <cstring>

#include <unistd.h>

namespace kellicottest {

// The same size and seed give the same bytes each time. Missing parent folders are made, an
// existing file is replaced, and a size of 0 leaves an empty file.
bool writePatternFile(const QString &path, qint64 sizeBytes, std::uint32_t seed)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // One xorshift word per 8 bytes, least significant byte first. The block is no larger than the file (cards
    // hold hundreds of small files) and is filled through a plain pointer: this build is unoptimised, and a
    // QByteArray's operator[] per byte cost seconds per card.
    QByteArray block(static_cast<qsizetype>(std::min<qint64>(sizeBytes, 1 << 20)), Qt::Uninitialized);
    char *const bytes = block.data();
    // The 1 added to the seed keeps seed 0 from giving a state of zero, which xorshift would never
    // leave. The state runs on from block to block, so a long file does not repeat its first MiB.
    std::uint64_t state = 0x9e3779b97f4a7c15ull * (seed + 1);
    qint64 left = sizeBytes;
    while (left > 0) {
        const qint64 piece = std::min<qint64>(left, block.size());
        for (qint64 index = 0; index < piece; index += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const std::uint64_t word = qToLittleEndian(state);
            // The last word may be cut: for 10 bytes the second round has index 8 and copies
            // min(8, 10 - 8) = 2. A full block is a multiple of 8, so this happens only at the end
            // of the file.
            std::memcpy(bytes + index, &word, static_cast<size_t>(std::min<qint64>(8, piece - index)));
        }
        if (file.write(bytes, piece) != piece)
            return false;
        left -= piece;
    }
    return true;
}

QString makeCard(const QString &folder, const QString &name, const QList<CardFile> &files)
{
    const QString card = folder + QLatin1Char('/') + name;
    QDir().mkpath(card);
    // Starts from the name, so that cards of different names normally differ in content. The seed
    // is raised before each file, which gives files of one card different bytes even at equal
    // sizes.
    std::uint32_t seed = static_cast<std::uint32_t>(qHash(name));
    for (const CardFile &file : files) {
        const QString path = card + QLatin1Char('/') + file.path;
        // A path ending in a slash stands for an empty folder and uses up no seed.
        if (file.path.endsWith(QLatin1Char('/')))
            QDir().mkpath(path);
        else
            EXPECT_TRUE(writePatternFile(path, file.sizeBytes, ++seed)) << path.toStdString();
    }
    return card;
}

namespace {

// Walks depth first with files and folders mixed in name order, so A.TXT comes before what is in
// DCIM. Paths are built without the root and without a leading slash. An empty folder adds
// nothing.
void collect(const QString &root, const QString &relative, QStringList &files)
{
    const QString folder = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    // Hidden and System bring in dot files and special files such as FIFOs, which QDir would
    // otherwise leave out.
    for (const QFileInfo &info : QDir(folder).entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString path = relative.isEmpty() ? info.fileName() : relative + QLatin1Char('/') + info.fileName();
        if (info.isDir())
            collect(root, path, files);
        else
            files.append(path);
    }
}

} // namespace

QStringList filesInCopyOrder(const QString &folder)
{
    QStringList files;
    collect(folder, QString(), files);
    return files;
}

QHash<QString, QString> coreutilsDigests(const QString &tool, const QStringList &paths)
{
    QHash<QString, QString> digests;
    // Without file arguments the tool would read its standard input instead.
    if (paths.isEmpty())
        return digests;
    // The "--" ends the options, so a path that begins with a dash is still taken as a file.
    const testsupport::ProcessResult result = testsupport::run(tool, QStringList{QStringLiteral("--")} + paths);
    for (const QByteArray &line : result.standardOutput.split('\n')) {
        // A line is the digest, two spaces and the name: in "abcd  A.MOV" the split is at 4 and
        // the name starts at 6. Taking the first pair of spaces keeps later ones in the name. The
        // empty piece after the last line break is skipped.
        const int space = line.indexOf("  ");
        if (space > 0)
            digests.insert(QString::fromUtf8(line.mid(space + 2)), QString::fromLatin1(line.left(space)));
    }
    return digests;
}

// Gives digests by relative path. A missing file and an empty one both give an empty hash, and a
// name listed twice keeps its last digest.
QHash<QString, QString> readChecksumFile(const QString &folder)
{
    QHash<QString, QString> entries;
    QFile file(folder + QStringLiteral("/checksums.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // Only the first tab divides the line, so a name may hold tabs itself. A line without a
        // digest before the tab fails the test.
        const int tab = line.indexOf('\t');
        EXPECT_GT(tab, 0) << line.constData();
        entries.insert(QString::fromUtf8(line.mid(tab + 1)), QString::fromLatin1(line.left(tab)));
    }
    return entries;
}

bool checksumFileChecks(const QString &folder, const QString &tool)
{
    QProcess process;
    // The names in checksums.txt are relative to the folder, so the tool has to run inside it.
    process.setWorkingDirectory(folder);
    // With --strict a badly formed line fails the check too; otherwise it would only bring a
    // warning.
    process.start(tool, {QStringLiteral("--check"), QStringLiteral("--strict"), QStringLiteral("checksums.txt")});
    if (!process.waitForFinished(600000))
        return false;
    // The exit code means nothing after a crash, so the way the process ended is tested first.
    const bool passed = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!passed)
        ADD_FAILURE() << process.readAllStandardOutput().toStdString() << process.readAllStandardError().toStdString();
    return passed;
}

// diff ends with 0 only for equal trees; 1 (different) and 2 (trouble, such as a missing folder)
// both give false. The text is handed back only if differences is not null.
bool treesEqual(const QString &card, const QString &copy, QString *differences, const QStringList &alsoExcluded)
{
    // Patterns after -x match base names at any depth, so a file of the card named checksums.txt
    // would go uncompared as well.
    QStringList arguments{QStringLiteral("-r"),
                          QStringLiteral("-x"),
                          QStringLiteral("checksums.txt"),
                          QStringLiteral("-x"),
                          QStringLiteral(".kellicot")};
    for (const QString &pattern : alsoExcluded)
        arguments << QStringLiteral("-x") << pattern;
    for (const QString &name : TWVolume::systemEntryNames())
        arguments << QStringLiteral("-x") << name;
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("diff"), arguments << card << copy);
    if (differences)
        *differences = QString::fromUtf8(result.standardOutput + result.standardError);
    return result.exitCode == 0;
}

bool canMount()
{
    return ::geteuid() == 0 && testsupport::haveTool(QStringLiteral("mount"));
}

void EngineTest::SetUp()
{
    m_folder = testsupport::makeTempDir(QStringLiteral("kellicot"));
    // The stored values go first, then the defaults are registered again, so nothing set by an
    // earlier test is left when the fields are filled in.
    platform::UserDefaults::removePersistentDomainForName(QString::fromLatin1(kellicot::KellicotPreferences::kDomain));
    kellicot::KellicotPreferences &preferences = kellicot::KellicotPreferences::shared();
    preferences.defaults().synchronize();
    preferences.registerDefaults();
    QVariantMap day;
    day.insert(QStringLiteral("title"), QStringLiteral("Day"));
    day.insert(QStringLiteral("type"), 1);
    day.insert(QStringLiteral("defaultVal"), QStringLiteral("1"));
    day.insert(QStringLiteral("useInPath"), 1);
    // Reel starts as a copy of day and keeps its type and useInPath; only title and default value
    // change. In that order the fields give the path parts 1 and A001.
    QVariantMap reel = day;
    reel.insert(QStringLiteral("title"), QStringLiteral("Reel"));
    reel.insert(QStringLiteral("defaultVal"), QStringLiteral("A001"));
    preferences.setMetadataFields({day, reel});
    preferences.defaults().setObject(QStringLiteral("Shoot"), QStringLiteral("projectName"));
    // The lock is there because jobs may notify from their own threads.
    m_hooks.postNotification = [this](const QString &title, const QString &description, const QString &name) {
        const std::lock_guard lock(m_notificationsLock);
        m_notifications.append(title + QLatin1Char('|') + description + QLatin1Char('|') + name);
    };
    setDestinations({m_folder + QStringLiteral("/dest1"),
                     m_folder + QStringLiteral("/dest2"),
                     m_folder + QStringLiteral("/dest3")});
}

void EngineTest::TearDown()
{
    // Tests m_controller directly, as controller() would make one just to wait for it. Jobs have
    // to end before the controller goes, and the tool table is reset only when nothing can use its
    // entries any more.
    if (m_controller) {
        EXPECT_TRUE(m_controller->waitForIdle(120000));
    }
    m_controller.reset();
    platform::SystemTools::resetTable();
}

kellicot::TransferController &EngineTest::controller()
{
    if (!m_controller)
        m_controller = std::make_unique<kellicot::TransferController>(
            &m_interface, kellicot::KellicotPreferences::shared(), m_hooks);
    return *m_controller;
}

// The volume is only listed; the test queues it itself. The path must not end in a slash, or
// fileName() and with it the volume's name would be empty.
std::shared_ptr<TWVolume> EngineTest::listVolume(const QString &cardPath, bool isFolder)
{
    auto volume = TWVolume::volumeWithName(QFileInfo(cardPath).fileName(),
                                           cardPath,
                                           KellicotVolumeChecker::verifyVolumeType(cardPath),
                                           kellicot::KellicotPreferences::shared());
    volume->setIsFolder(isFolder);
    controller().addVolume(volume);
    return volume;
}

void EngineTest::setDestinations(const QStringList &roots)
{
    m_roots = roots;
    const QVariantList records = kellicot::KellicotPreferences::destinationRecords(roots);
    kellicot::KellicotPreferences::shared().setDestinationList(records);
    // A controller that already exists is told directly; one made later starts from the stored
    // preferences.
    if (m_controller)
        m_controller->setDestinationList(records);
}

// Matches the project and the two fields from SetUp: /d gives /d/Shoot/1/A001. A change there
// needs the same change here.
QString EngineTest::firstFolder(const QString &root) const
{
    return root + QStringLiteral("/Shoot/1/A001");
}

void EngineTest::waitForJobs()
{
    // On a timeout the ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(controller().waitForIdle(120000)) << "the transfer did not end";
    // What the jobs handed to the window without waiting.
    platform::MainThread::pumpEvents(20);
}

void EngineTest::wrapCopies(std::function<bool(const CopyCall &call)> wrapper)
{
    // The wrapper is kept by value because the hook outlives this call. What it returns counts as
    // the result of the copy, so a test can fail a copy without making one.
    m_hooks.copyFile = [this, wrapper](const QString &source,
                                       const QStringList &targets,
                                       int verificationType,
                                       TWFileCopyDelegate *delegate,
                                       const QVariant &object) {
        CopyCall call;
        call.source = source;
        call.targets = targets;
        call.delegate = delegate;
        // Holds references to the hook's arguments, so a wrapper may use it only until it returns.
        call.copyWith = [&](TWFileCopyDelegate *chosen) {
            return controller().copyFileVerified(source, targets, verificationType, chosen, object);
        };
        return wrapper(call);
    };
}

// Can be called again in one test: script and plist are written anew at the same paths, and the
// last call counts. An empty diskUUID leaves the key out, as for a disk that has none.
void EngineTest::fakeDiskTool(const QString &diskUUID, const QString &device)
{
    const QString script = m_folder + QStringLiteral("/diskutil.sh");
    const QString plist = m_folder + QStringLiteral("/diskinfo.plist");
    QByteArray info = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    if (!diskUUID.isEmpty())
        info += "<key>DiskUUID</key><string>" + diskUUID.toUtf8() + "</string>";
    info += "<key>VolumeName</key><string>CARD</string></dict></plist>\n";
    ASSERT_TRUE(testsupport::writeFile(plist, info));
    ASSERT_TRUE(testsupport::writeFile(script,
                                       "case \"$1\" in\n"
                                       "info) cat \""
                                           + QFile::encodeName(plist)
                                           + "\";;\n"
                                             "list) echo \""
                                           + QFile::encodeName(device)
                                           + "\";;\n"
                                             "*) exit 1;;\n"
                                             "esac\n"));
    platform::SystemTools::setEntry(
        QStringLiteral("/usr/sbin/diskutil"),
        [script](const QStringList &arguments) -> std::optional<platform::SystemTools::Command> {
            // The shell gets the script first, so the first argument meant for diskutil becomes $1
            // and picks the branch; the file needs no execute bit. Anything but info or list ends
            // with 1.
            return platform::SystemTools::Command{QStringLiteral("/bin/sh"), QStringList{script} + arguments};
        });
}

} // namespace kellicottest
