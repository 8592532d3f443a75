/*
 * Checks that descriptors and events give back what was put in, and that the production channel
 * finds bundles but reaches no application. Descriptor checks use a real file, since a file
 * reference needs one. Bundle checks create small bundles with just an Info.plist in the
 * Applications folders and look them up by identifier, first through Workspace and then through
 * the channel.
 */
#include "AppleEvent.h"
#include "AppleEventChannel.h"
#include "PropertyList.h"
#include "StandardFolders.h"
#include "TestSupport.h"
#include "Workspace.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace platform;

TEST(AppleEvent, DescriptorsReadBackWhatWasPut)
{
    EXPECT_EQ(aeCodeString(aeCode("KeyG")), QStringLiteral("KeyG"));
    // The first letter is the highest byte: f is 66, c 63, p 70 and P 50 in hexadecimal.
    EXPECT_EQ(aeCode("fcpP"), 0x66637050u);

    const QString folder = testsupport::makeTempDir(QStringLiteral("descriptors"));
    // The space, the accented letter and the "#" all need escaping in a URL, while the file
    // reference must keep them as they are.
    const QString path = folder + QStringLiteral("/My Project \u00e9#1.fcp");
    EXPECT_FALSE(AEDesc::fileReference(path).has_value()) << "no reference to a missing file";
    ASSERT_TRUE(testsupport::writeFile(path, "x"));
    const std::optional<AEDesc> reference = AEDesc::fileReference(path);
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(reference->filePath(), path);
    EXPECT_FALSE(reference->utf8Bytes().has_value());

    const AEDesc url = AEDesc::fileURL(path);
    // The accented letter becomes its two UTF-8 bytes, %C3%A9. The temporary folder's own path may
    // hold spaces, so they are escaped here too.
    EXPECT_EQ(url.data(), QFile::encodeName(folder).replace(" ", "%20") + "/My%20Project%20%C3%A9%231.fcp");
    EXPECT_EQ(url.fileURLPath(), path);

    EXPECT_EQ(AEDesc::boolean(true).booleanValue(), true);
    EXPECT_EQ(AEDesc::longInteger(-2).longValue(), -2);
    // The explicit length is needed because the data starts with a zero byte, which would end a
    // plain C string.
    EXPECT_EQ(AEDesc::longInteger(1).data(), QByteArray("\0\0\0\1", 4));
    EXPECT_EQ(AEDesc::utf8Text("caf\xc3\xa9").utf8Bytes(), QByteArray("caf\xc3\xa9"));

    const AEDesc record = AEDesc::record({{aeCode("fcPf"), *reference}});
    EXPECT_EQ(record.field(aeCode("fcPf")).filePath(), path);
    EXPECT_TRUE(record.field(aeCode("none")).isNull());
    const AEDesc list = AEDesc::list({record, record});
    EXPECT_EQ(list.items().size(), 2);

    AppleEvent event(aeCode("KeyG"), aeCode("iXML"), aeCode("KeyG"));
    event.putParameter(aeCode("xmlD"), AEDesc::utf8Text("a"));
    event.putParameter(aeCode("fcpP"), *reference);
    event.putParameter(aeCode("xmlD"), AEDesc::utf8Text("b"));
    // "xmlD" was put twice but is listed once and still first; the second put changed just its
    // value to "b".
    EXPECT_EQ(event.keywords(), (QList<AECode>{aeCode("xmlD"), aeCode("fcpP")}));
    EXPECT_EQ(event.parameter(aeCode("xmlD")).utf8Bytes(), QByteArray("b"));
    EXPECT_FALSE(event.hasParameter(aeCode("fcIU")));
}

TEST(AppleEventChannel, ProductionChannelFindsNoRunningApplication)
{
    // The channel is shared by the whole process, so this removes any double installed before.
    AppleEventChannel::setCurrent(nullptr);
    const std::shared_ptr<AppleEventChannel> channel = AppleEventChannel::current();
    EXPECT_FALSE(channel->isRunning(QStringLiteral("com.apple.FinalCutPro")));
    EXPECT_FALSE(channel->openFile(QStringLiteral("/tmp/x.fcp"), QStringLiteral("com.apple.FinalCutPro"), true));
    AppleEvent reply;
    EXPECT_EQ(
        channel->sendEvent(AppleEvent(aeCode("KeyG"), aeCode("fcLP"), aeCode("KeyG")), &reply, kAEDefaultTimeoutTicks),
        AEError::processNotFound);
}

TEST(AppleEventChannel, FindsInstalledBundlesByIdentifier)
{
    // A failed ASSERT_TRUE leaves the lambda, not the test, so the lookups below still run.
    const auto makeBundle = [](const QString &path, const QString &identifier) {
        ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/Contents")));
        ASSERT_TRUE(PropertyList::writeFile(QVariantMap{{QStringLiteral("CFBundleIdentifier"), identifier}},
                                            path + QStringLiteral("/Contents/Info.plist")));
    };
    const QString user = StandardFolders::path(Folder::Applications, Domain::User);
    const QString local = StandardFolders::path(Folder::Applications, Domain::Local);
    makeBundle(local + QStringLiteral("/Final Cut Studio/Final Cut Pro.app"), QStringLiteral("com.example.editor"));
    // The search depth is pinned here: a bundle two folders below Applications is found, one three
    // folders below is not.
    makeBundle(local + QStringLiteral("/A/B/Deep.app"), QStringLiteral("com.example.deep"));
    makeBundle(local + QStringLiteral("/A/B/C/TooDeep.app"), QStringLiteral("com.example.toodeep"));
    EXPECT_EQ(Workspace::fullPathForApplication(QStringLiteral("com.example.editor")),
              local + QStringLiteral("/Final Cut Studio/Final Cut Pro.app"));
    EXPECT_EQ(Workspace::fullPathForApplication(QStringLiteral("com.example.deep")),
              local + QStringLiteral("/A/B/Deep.app"));
    EXPECT_TRUE(Workspace::fullPathForApplication(QStringLiteral("com.example.toodeep")).isEmpty());
    EXPECT_TRUE(Workspace::fullPathForApplication(QStringLiteral("com.example.none")).isEmpty());

    // The user's copy comes first, and the production channel answers with it.
    makeBundle(user + QStringLiteral("/Editor.app"), QStringLiteral("com.example.editor"));
    // The user's copy is made last, because the first lookup of this identifier expects the local
    // one.
    EXPECT_EQ(AppleEventChannel::production()->applicationPath(QStringLiteral("com.example.editor")),
              user + QStringLiteral("/Editor.app"));
}
