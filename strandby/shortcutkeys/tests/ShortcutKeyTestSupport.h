#pragma once

#include "PythonPeer.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QVariant>

#include <optional>

namespace shortcutkeytests {

// One watch list entry naming a command.
inline QVariantMap watchListEntry(const QString &bundleId, const QString &commandId, qint64 keyCode, qint64 modifiers)
{
    return {{QStringLiteral("bundleid"), bundleId},
            {QStringLiteral("commandid"), commandId},
            {QStringLiteral("keycode"), keyCode},
            {QStringLiteral("modifiers"), modifiers}};
}

// The watch list as the peers read it: plistutil converts the file to XML and Python's plistlib reads that, so
// neither side is our own property-list code. None when a peer is missing or refuses the file.
inline std::optional<QVariantMap> readWithPeers(const QString &path)
{
    if (!testsupport::haveTool(QStringLiteral("plistutil")) || !testsupport::haveTool(QStringLiteral("python3")))
        return std::nullopt;
    const QString xml = testsupport::makeTempDir(QStringLiteral("peer")) + QStringLiteral("/watchlist.xml");
    const testsupport::ProcessResult converted = testsupport::run(
        QStringLiteral("plistutil"),
        {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml"), QStringLiteral("-o"), xml});
    if (converted.exitCode != 0)
        return std::nullopt;
    const testsupport::ProcessResult json = testsupport::run(
        testsupport::python3(),
        {QStringLiteral("-c"),
         QStringLiteral("import json, plistlib, sys; print(json.dumps(plistlib.load(open(sys.argv[1], 'rb'))))"),
         xml});
    if (json.exitCode != 0)
        return std::nullopt;
    return QJsonDocument::fromJson(json.standardOutput).toVariant().toMap();
}

} // namespace shortcutkeytests
