#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

namespace {

// A first start unpacks the default templates from the bundle: a build must always put them there, also a first
// build in a fresh folder.
TEST(StrandbyBundle, CarriesTheDefaultTemplates)
{
    const QString templates = QStringLiteral(TW_STRANDBY_BUNDLE "/Contents/Resources/Templates/");
    for (const char *name : {"Editing Template.zip", "Photo Shoot.zip"}) {
        const QFileInfo archive(templates + QString::fromUtf8(name));
        EXPECT_TRUE(archive.isFile()) << archive.filePath().toStdString();
        EXPECT_GT(archive.size(), 0) << archive.filePath().toStdString();
    }
}

} // namespace
