/*
 * Checks two lookups: from a type string to the file extensions it stands for, and from a file on
 * disk to whether a list of type strings admits it. The first is a table of parameters run through
 * one test body. The second builds real files, some with an HFS type written into an extended
 * attribute, and runs them through a table of type lists.
 */
#include "FileTypes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstring>

#include <sys/xattr.h>

namespace {

struct ExtensionCase
{
    const char *type;
    QStringList extensions;
};

class FileTypeExtensionsTest : public ::testing::TestWithParam<ExtensionCase>
{
};

TEST_P(FileTypeExtensionsTest, ATypeStandsForItsExtensions)
{
    // The lists are compared in order, so a type with several extensions must give them in the
    // sequence of its table row, such as mov before qt.
    EXPECT_EQ(platform::FileTypes::extensionsForType(QString::fromLatin1(GetParam().type)), GetParam().extensions);
}

// A leading dot and upper case make no difference, so ".MOV" gives mov. Single quotes mark a
// four-character HFS type, which is why 'XML ' keeps its trailing space. An empty type gives an
// empty list.
INSTANTIATE_TEST_SUITE_P(Types,
                         FileTypeExtensionsTest,
                         ::testing::Values(ExtensionCase{"mov", {QStringLiteral("mov")}},
                                           ExtensionCase{".MOV", {QStringLiteral("mov")}},
                                           ExtensionCase{"'MooV'", {QStringLiteral("mov")}},
                                           ExtensionCase{"'moov'", {QStringLiteral("mov")}},
                                           ExtensionCase{"'FCPF'", {QStringLiteral("fcp")}},
                                           ExtensionCase{"'XML '", {QStringLiteral("xml")}},
                                           ExtensionCase{"com.apple.finalcutpro.xml", {QStringLiteral("fcpxml")}},
                                           ExtensionCase{"com.apple.quicktime-movie",
                                                         {QStringLiteral("mov"), QStringLiteral("qt")}},
                                           ExtensionCase{"THM", {QStringLiteral("thm")}},
                                           ExtensionCase{"", {}}));

// Files are judged by their extension, or without one by the HFS type in their Finder information; the
// contents are never read.
TEST(FileTypesTest, FilesMatchByExtensionOrByTheirHFSType)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("types"));
    // Returns the new file's path, or an empty string when the attribute could not be set, which
    // the caller uses to detect a file system without user attributes.
    auto make = [&](const QString &name, const char *type) {
        const QString path = dir + QLatin1Char('/') + name;
        testsupport::writeFile(path, "not a movie");
        QFile::setPermissions(path, QFileDevice::WriteOwner); // never read
        if (type) {
            char info[32] = {};
            // The type fills the first four of the 32 bytes and is copied without its terminator;
            // the rest stay zero.
            std::memcpy(info, type, 4);
            if (::setxattr(QFile::encodeName(path).constData(), "user.com.apple.FinderInfo", info, sizeof info, 0) != 0)
                return QString();
        }
        return path;
    };
    const QString typedMovie = make(QStringLiteral("Movie"), "MooV");
    // One check is enough for the typed files below, since they go into the same folder.
    if (typedMovie.isEmpty())
        GTEST_SKIP() << "the file system keeps no user attributes";
    const QString typedProject = make(QStringLiteral("Project"), "FCPF");
    const QString typedXml = make(QStringLiteral("Export"), "XML ");
    const QString plain = make(QStringLiteral("Plain"), nullptr);
    const QString clip = make(QStringLiteral("clip.MOV"), nullptr);
    const QString textWithType = make(QStringLiteral("notes.txt"), "MooV");

    // Each list can admit a file by either route: clip.MOV passes through mov, while Movie, having
    // no extension, passes only through 'MooV'.
    const QStringList movies{QStringLiteral("mov"), QStringLiteral("'MooV'")};
    const QStringList projects{QStringLiteral("'FCPF'"), QStringLiteral("'XML '")};
    struct Case
    {
        QString path;
        QStringList types;
        bool matches;
    };
    // The last row shows that an empty type list admits everything, even a file with neither
    // extension nor HFS type.
    const Case cases[] = {
        {typedMovie, movies, true},
        {typedMovie, {QStringLiteral("mov")}, false}, // an HFS type admits a file without extension only when asked
        {typedMovie, projects, false},
        {typedProject, projects, true},
        {typedXml, projects, true},
        {plain, movies, false},
        {clip, movies, true},
        {clip, projects, false},
        {textWithType, movies, false}, // an extension decides when there is one
        {plain, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " " + c.types.join(',').toStdString());
        EXPECT_EQ(platform::FileTypes::fileMatchesTypes(c.path, c.types), c.matches);
    }
    // The trailing space is part of the type and must survive reading; a file without the
    // attribute gives an empty string.
    EXPECT_EQ(platform::FileTypes::hfsTypeOfFile(typedXml), QStringLiteral("XML "));
    EXPECT_EQ(platform::FileTypes::hfsTypeOfFile(plain), QString());
}

} // namespace
