#include "PropertyList.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QPoint>
#include <QTimeZone>

#include <plist/plist.h>

using platform::PropertyList;

namespace {
QVariantMap sample()
{
    QVariantMap m;
    m.insert(QStringLiteral("bool"), true);
    m.insert(QStringLiteral("int"), qint64(-42));
    m.insert(QStringLiteral("big"), qint64(1) << 40);
    m.insert(QStringLiteral("real"), 0.1 + 0.2);
    m.insert(QStringLiteral("string"), QStringLiteral("Stra\u00dfe & <tags> \u2713"));
    m.insert(QStringLiteral("date"), QDateTime(QDate(2020, 2, 29), QTime(23, 59, 58), QTimeZone::utc()));
    m.insert(QStringLiteral("data"), QByteArray("\x00\x01\xff", 3));
    m.insert(QStringLiteral("array"), QVariantList{QStringLiteral("a"), qint64(1), false});
    m.insert(QStringLiteral("dict"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}});
    return m;
}
} // namespace

TEST(PropertyList, XmlRoundTripKeepsEveryTypeApart)
{
    const QString path = testsupport::makeTempDir() + QStringLiteral("/a.plist");
    ASSERT_TRUE(PropertyList::writeFile(sample(), path));
    const auto back = PropertyList::readFile(path);
    ASSERT_TRUE(back.has_value());
    const QVariantMap m = back->toMap();
    EXPECT_EQ(m.value(QStringLiteral("bool")).typeId(), QMetaType::Bool);
    EXPECT_EQ(m.value(QStringLiteral("int")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(m.value(QStringLiteral("int")).toLongLong(), -42);
    EXPECT_EQ(m.value(QStringLiteral("big")).toLongLong(), qint64(1) << 40);
    EXPECT_EQ(m.value(QStringLiteral("real")).typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(m.value(QStringLiteral("real")).toDouble(), 0.1 + 0.2);
    EXPECT_EQ(m.value(QStringLiteral("string")).typeId(), QMetaType::QString);
    EXPECT_EQ(m.value(QStringLiteral("string")), sample().value(QStringLiteral("string")));
    EXPECT_EQ(m.value(QStringLiteral("date")).typeId(), QMetaType::QDateTime);
    EXPECT_EQ(m.value(QStringLiteral("date")).toDateTime(), sample().value(QStringLiteral("date")).toDateTime());
    EXPECT_EQ(m.value(QStringLiteral("data")).typeId(), QMetaType::QByteArray);
    EXPECT_EQ(m.value(QStringLiteral("data")).toByteArray(), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(m.value(QStringLiteral("array")).toList().size(), 3);
    EXPECT_EQ(m.value(QStringLiteral("dict")).toMap().value(QStringLiteral("k")).toString(), QStringLiteral("v"));
    if (testsupport::haveTool(QStringLiteral("xmllint"))) {
        const auto r = testsupport::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
        EXPECT_EQ(r.exitCode, 0) << r.standardError.toStdString();
    }
}

TEST(PropertyList, ReadsBinaryLists)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "launchCount", plist_new_uint(7));
    plist_dict_set_item(dict, "name", plist_new_string("Kellicot"));
    plist_dict_set_item(dict, "on", plist_new_bool(1));
    char *bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(dict, &bin, &len);
    plist_free(dict);
    ASSERT_NE(bin, nullptr);
    const QByteArray bytes(bin, static_cast<qsizetype>(len));
    free(bin);
    ASSERT_TRUE(bytes.startsWith("bplist00"));
    const auto v = PropertyList::fromData(bytes);
    ASSERT_TRUE(v.has_value());
    const QVariantMap m = v->toMap();
    EXPECT_EQ(m.value(QStringLiteral("launchCount")).toLongLong(), 7);
    EXPECT_EQ(m.value(QStringLiteral("name")).toString(), QStringLiteral("Kellicot"));
    EXPECT_EQ(m.value(QStringLiteral("on")).typeId(), QMetaType::Bool);
}

TEST(PropertyList, RejectsWhatIsNotAList)
{
    QString error;
    for (const QByteArray &bad :
         {QByteArray(), QByteArray("hello"), QByteArray("<plist><dict><key>a</key>"), QByteArray("bplist00garbage")}) {
        error.clear();
        EXPECT_FALSE(PropertyList::fromData(bad, &error).has_value()) << bad.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(PropertyList::toXml(QVariant::fromValue(QPoint(1, 2)), &error).has_value());
}

TEST(PropertyList, FailedWriteLeavesTheOldFile)
{
    const QString dir = testsupport::makeTempDir();
    const QString path = dir + QStringLiteral("/keep.plist");
    ASSERT_TRUE(PropertyList::writeFile(QVariantMap{{QStringLiteral("a"), 1}}, path));
    const QByteArray before = testsupport::readFile(path);
    EXPECT_FALSE(PropertyList::writeFile(QVariantMap{{QStringLiteral("p"), QVariant::fromValue(QPoint())}}, path));
    EXPECT_EQ(testsupport::readFile(path), before);
}
