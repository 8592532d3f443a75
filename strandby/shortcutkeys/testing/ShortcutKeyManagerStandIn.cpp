/*
 * Puts a shell script where the controller looks for the manager. The script appends its arguments
 * as one line to a file named after itself plus ".runs", and the test reads that file back.
 */
#include "ShortcutKeyManagerStandIn.h"

#include "TWShortcutKeyTableDelegate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace shortcutkeys {

namespace {

QString runsPath()
{
    return TWShortcutKeyTableDelegate::managerPath() + QStringLiteral(".runs");
}

} // namespace

bool ManagerStandIn::install()
{
    const QString path = TWShortcutKeyTableDelegate::managerPath();
    // The script only appends, so an old record would count as runs of the new test.
    QFile::remove(runsPath());
    QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\necho \"$*\" >> \"$0.runs\"\n");
    file.close();
    // Without the execute permission the script would exist but could not be started.
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                               | QFile::ExeGroup);
}

void ManagerStandIn::remove()
{
    QFile::remove(TWShortcutKeyTableDelegate::managerPath());
}

QStringList ManagerStandIn::runs()
{
    QFile file(runsPath());
    // The script creates the record at its first run, so no file means no runs.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace shortcutkeys
