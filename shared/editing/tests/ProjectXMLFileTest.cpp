#include "TWProjectXMLFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

using platform::XMLDocument;

// The HFS type and creator as another reader sees them; empty when getfattr is missing or the file has none.
QByteArray typeAndCreator(const QString &path)
{
    if (!testsupport::haveTool(QStringLiteral("getfattr")))
        return {};
    const testsupport::ProcessResult info = testsupport::run(
        QStringLiteral("getfattr"),
        {QStringLiteral("--only-values"), QStringLiteral("-n"), QStringLiteral("user.com.apple.FinderInfo"), path});
    return info.exitCode == 0 ? info.standardOutput.left(8) : QByteArray();
}

} // namespace

// An interchange file is saved pretty printed and typed for the editor; a Final Cut Pro X document untyped; both
// replace an older file of that name whole.
TEST(ProjectXMLFile, SavesEachKindWithItsAttributes)
{
    struct Case
    {
        TWProjectXMLFile::Kind kind;
        QByteArray xml;
        QByteArray expectedType;
    };
    const QList<Case> cases{
        {TWProjectXMLFile::Kind::FinalCutProXML,
         "<?xml version=\"1.0\"?>\n<!DOCTYPE xmeml>\n<xmeml "
         "version=\"5\"><project><name>Feature</name></project></xmeml>",
         "XML KeyG"},
        {TWProjectXMLFile::Kind::FinalCutProX,
         "<?xml version=\"1.0\"?>\n<!DOCTYPE fcpxml>\n<fcpxml "
         "version=\"1.3\"><project><name>Feature</name></project></fcpxml>",
         QByteArray()},
    };
    const QString folder = testsupport::makeTempDir(QStringLiteral("project-xml"));
    const bool attributesKept = [&] {
        // The folder's file system must keep user attributes for the type to be seen at all.
        const QString probe = folder + QStringLiteral("/probe");
        testsupport::writeFile(probe, "x");
        const bool kept = testsupport::run(QStringLiteral("setfattr"),
                                           {QStringLiteral("-n"),
                                            QStringLiteral("user.probe"),
                                            QStringLiteral("-v"),
                                            QStringLiteral("1"),
                                            probe})
                              .exitCode
                          == 0;
        QFile::remove(probe);
        return kept && testsupport::haveTool(QStringLiteral("getfattr"));
    }();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml.toStdString());
        const QString path = folder + QStringLiteral("/project.xml");
        ASSERT_TRUE(testsupport::writeFile(path, "<old/>"));
        QString error;
        const XMLDocument document = XMLDocument::fromData(c.xml, &error);
        ASSERT_FALSE(document.isNull()) << error.toStdString();
        ASSERT_TRUE(TWProjectXMLFile::writeToURL(document, path, c.kind, &error)) << error.toStdString();
        const QByteArray saved = testsupport::readFile(path);
        EXPECT_TRUE(saved.contains("\n  <project>\n    <name>Feature</name>")) << saved.toStdString();
        EXPECT_TRUE(saved.contains("<!DOCTYPE "));
        EXPECT_EQ(testsupport::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path}).exitCode, 0);
        if (attributesKept) {
            EXPECT_EQ(typeAndCreator(path), c.expectedType);
        }
        // Nothing but the saved file is left in the folder.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("project.xml")});
        QFile::remove(path);
    }
}

// A project that could not be read is never written over a file, and a save that cannot happen says why.
TEST(ProjectXMLFile, RefusesWhatCannotBeSaved)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("project-xml-refused"));
    const QString path = folder + QStringLiteral("/project.xml");
    ASSERT_TRUE(testsupport::writeFile(path, "<old/>"));
    const XMLDocument project = XMLDocument::fromData("<xmeml/>");
    QString error;
    EXPECT_FALSE(TWProjectXMLFile::writeToURL(XMLDocument(), path, TWProjectXMLFile::Kind::FinalCutProXML, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("nothing to save"))) << error.toStdString();
    EXPECT_FALSE(TWProjectXMLFile::writeToURL(project, path, TWProjectXMLFile::Kind::Invalid, &error));
    EXPECT_EQ(testsupport::readFile(path), QByteArray("<old/>"));
    EXPECT_FALSE(TWProjectXMLFile::writeToURL(
        project, folder + QStringLiteral("/missing/p.xml"), TWProjectXMLFile::Kind::FinalCutProXML, &error));
    EXPECT_FALSE(error.isEmpty());
}
