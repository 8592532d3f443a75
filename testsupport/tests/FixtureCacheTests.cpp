// The build folder's fixture cache behind testsupport::run: an ffmpeg stand-in on the PATH counts its runs and
// writes which run made each file, so a copy from the cache shows as a file an earlier run made. Stand-ins of
// other peers show the environment run() gives them.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <gtest/gtest.h>

namespace {

class FixtureCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = testsupport::makeTempDir(QStringLiteral("fixture-cache"));
        const QString bin = m_dir + QStringLiteral("/bin");
        QDir().mkpath(bin);
        m_log = m_dir + QStringLiteral("/runs.log");
        // Fails when "fail" is an argument; otherwise writes "run N" into its last argument.
        const QString ffmpeg = bin + QStringLiteral("/ffmpeg");
        ASSERT_TRUE(testsupport::writeFile(ffmpeg,
                                           "#!/bin/sh\n"
                                           "echo \"$*\" >> '"
                                               + QFile::encodeName(m_log)
                                               + "'\n"
                                                 "for last; do :; done\n"
                                                 "case \" $* \" in *\" fail \"*) exit 1;; esac\n"
                                                 "echo \"run $(wc -l < '"
                                               + QFile::encodeName(m_log) + "')\" > \"$last\"\n"));
        QFile::setPermissions(ffmpeg, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment.set("PATH", bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        m_environment.set("TW_BUILD_DIR", m_dir + QStringLiteral("/build"));
    }

    int runs() const { return testsupport::readFile(m_log).count('\n'); }

    // A path in a folder of its own, as each test program makes its fixtures in its own folder.
    static QString freshPath(const QString &name)
    {
        return testsupport::makeTempDir(QStringLiteral("out")) + QLatin1Char('/') + name;
    }

    static QStringList generated(const QString &source, const QString &output)
    {
        return {QStringLiteral("-y"),
                QStringLiteral("-f"),
                QStringLiteral("lavfi"),
                QStringLiteral("-i"),
                source,
                QStringLiteral("-c:v"),
                QStringLiteral("mjpeg"),
                output};
    }

    QString m_dir;
    QString m_log;
    testsupport::ScopedEnvironment m_environment;
};

TEST_F(FixtureCacheTest, AGeneratedMovieIsMadeOncePerCommandLineAndCopiedAfter)
{
    const QString first = freshPath(QStringLiteral("clip.mov"));
    ASSERT_EQ(
        testsupport::run(QStringLiteral("ffmpeg"), generated(QStringLiteral("testsrc=duration=1"), first)).exitCode, 0);
    const QString second = freshPath(QStringLiteral("clip.mov"));
    EXPECT_EQ(
        testsupport::run(QStringLiteral("ffmpeg"), generated(QStringLiteral("testsrc=duration=1"), second)).exitCode,
        0);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(testsupport::readFile(second), "run 1\n");

    // Another generator, or another file name (its extension chooses the format), is another fixture.
    testsupport::run(QStringLiteral("ffmpeg"),
                     generated(QStringLiteral("testsrc=duration=2"), freshPath(QStringLiteral("clip.mov"))));
    EXPECT_EQ(runs(), 2);
    testsupport::run(QStringLiteral("ffmpeg"),
                     generated(QStringLiteral("testsrc=duration=1"), freshPath(QStringLiteral("clip.mp4"))));
    EXPECT_EQ(runs(), 3);
}

TEST_F(FixtureCacheTest, ATextInputCountsByItsContentNotItsPlace)
{
    const auto withChapters = [](const QByteArray &chapters) {
        const QString list = freshPath(QStringLiteral("chapters.txt"));
        EXPECT_TRUE(testsupport::writeFile(list, chapters));
        QStringList arguments = generated(QStringLiteral("testsrc"), freshPath(QStringLiteral("chapters.mov")));
        arguments.insert(arguments.size() - 1, QStringLiteral("-i"));
        arguments.insert(arguments.size() - 1, list);
        return testsupport::run(QStringLiteral("ffmpeg"), arguments).exitCode;
    };
    EXPECT_EQ(withChapters(";FFMETADATA1\ntitle=One\n"), 0);
    EXPECT_EQ(withChapters(";FFMETADATA1\ntitle=One\n"), 0);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(withChapters(";FFMETADATA1\ntitle=Two\n"), 0);
    EXPECT_EQ(runs(), 2);
}

// Command lines that read a file a test wrote, write elsewhere than one new file, or fail: ffmpeg runs each time.
TEST_F(FixtureCacheTest, EveryOtherCommandLineRunsFfmpegEachTime)
{
    const QString movie = freshPath(QStringLiteral("written.mov"));
    ASSERT_TRUE(testsupport::writeFile(movie, "a movie a test wrote"));
    const QString existing = freshPath(QStringLiteral("existing.mov"));
    ASSERT_TRUE(testsupport::writeFile(existing, "old"));
    const QString lavfi = QStringLiteral("lavfi");
    const struct
    {
        const char *what;
        std::function<QStringList()> arguments;
    } cases[] = {
        {"a movie as input",
         [&] {
             return QStringList{"-i", movie, "-c", "copy", freshPath(QStringLiteral("copy.mov"))};
         }},
        {"to standard output",
         [&] {
             return QStringList{"-f", lavfi, "-i", "testsrc", "-f", "framemd5", "-"};
         }},
        {"two outputs",
         [&] {
             return QStringList{
                 "-f", lavfi, "-i", "testsrc", freshPath(QStringLiteral("a.mov")), freshPath(QStringLiteral("b.mov"))};
         }},
        {"a failing command", [&] { return generated(QStringLiteral("fail"), freshPath(QStringLiteral("f.mov"))); }},
        {"over an existing file", [&] { return generated(QStringLiteral("testsrc"), existing); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = runs();
        testsupport::run(QStringLiteral("ffmpeg"), c.arguments());
        testsupport::run(QStringLiteral("ffmpeg"), c.arguments());
        EXPECT_EQ(runs(), before + 2);
    }
    EXPECT_EQ(testsupport::readFile(existing), "run " + QByteArray::number(runs()) + "\n");
}

// gst-launch peers of every test program share one plugin registry in the build folder; other peers' environment
// is left as it is, and a registry the caller chose is kept.
TEST_F(FixtureCacheTest, GstLaunchPeersShareOneRegistryInTheBuildFolder)
{
    const QString bin = m_dir + QStringLiteral("/bin");
    const QByteArray printRegistry = "#!/bin/sh\nprintf '%s' \"$GST_REGISTRY_1_0\"\n";
    for (const char *name : {"gst-launch-1.0", "exiftool"}) {
        const QString path = bin + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(testsupport::writeFile(path, printRegistry));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    m_environment.unset("GST_REGISTRY_1_0");
    const QByteArray shared = QFile::encodeName(m_dir + QStringLiteral("/build/fixture-cache/gstreamer-registry.bin"));
    EXPECT_EQ(testsupport::run(QStringLiteral("gst-launch-1.0"), {QStringLiteral("-q")}).standardOutput, shared);
    EXPECT_EQ(testsupport::run(bin + QStringLiteral("/gst-launch-1.0"), {}).standardOutput, shared);
    EXPECT_TRUE(QFileInfo(QFileInfo(QFile::decodeName(shared)).path()).isDir());
    EXPECT_EQ(testsupport::run(QStringLiteral("exiftool"), {}).standardOutput, QByteArray());

    m_environment.set("GST_REGISTRY_1_0", m_dir + QStringLiteral("/mine.bin"));
    EXPECT_EQ(testsupport::run(QStringLiteral("gst-launch-1.0"), {}).standardOutput,
              QFile::encodeName(m_dir + QStringLiteral("/mine.bin")));
}

} // namespace
