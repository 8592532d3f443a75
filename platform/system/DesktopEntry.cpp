/*
 * Turns an application bundle into the text of a freedesktop desktop entry and installs it in an
 * applications folder. registerApplication builds the text with entryText, where an empty result
 * means the bundle cannot be launched, writes it under a name taken from the bundle, and then runs
 * update-desktop-database on the folder if that tool is found.
 */
#include "DesktopEntry.h"

#include "Bundle.h"
#include "ChildProcess.h"
#include "SafeFile.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

namespace {

// A string value of a desktop entry: backslashes and line ends escaped.
QString escaped(QString text)
{
    // Backslashes go first; otherwise those added for line ends and tabs would be doubled too.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    text.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return text;
}

// One argument of an Exec line: quoted, with the characters the quoting reserves escaped, and "%" doubled;
// then escaped as any string value.
QString execArgument(QString argument)
{
    // Two layers of escaping apply: a$b becomes "a\$b" by the quoting, and then "a\\$b" as a
    // string value. A file name with 50% is written as 50%%, since a single % starts a field code.
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return escaped(QLatin1Char('"') + quoted + QLatin1Char('"'));
}

} // namespace

QString DesktopEntry::entryText(const QString &bundlePath)
{
    const std::optional<Bundle> bundle = Bundle::bundleWithPath(bundlePath);
    if (!bundle || !bundle->isApplicationBundle())
        return {};
    const QString executable = bundle->executablePath();
    if (executable.isEmpty() || !QFileInfo(executable).isExecutable())
        return {};
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\n");
    text += QStringLiteral("Name=%1\n").arg(escaped(bundle->name()));
    // %F stays outside the quoted argument, so it is not doubled and the launcher replaces it with
    // the chosen files. The absolute path keeps the entry independent of the launcher's working
    // directory.
    text += QStringLiteral("Exec=%1 %F\n").arg(execArgument(QFileInfo(executable).absoluteFilePath()));
    const QString icon = bundle->iconPath();
    if (!icon.isEmpty())
        text += QStringLiteral("Icon=%1\n").arg(escaped(icon));
    text += QStringLiteral("Terminal=false\n");
    return text;
}

bool DesktopEntry::registerApplication(const QString &bundlePath, const QString &applicationsFolder)
{
    const QString text = entryText(bundlePath);
    if (text.isEmpty())
        return false;
    const Bundle bundle(bundlePath);
    QString identifier = bundle.bundleIdentifier();
    if (identifier.isEmpty())
        identifier = QStringLiteral("com.tarnwell.") + bundle.name().remove(QLatin1Char(' '));
    // A slash left in would place the file in another folder.
    identifier.remove(QLatin1Char('/'));
    SafeFile::Options options;
    options.makeFolders = true;
    if (!SafeFile::write(applicationsFolder + QLatin1Char('/') + identifier + QStringLiteral(".desktop"),
                         text.toUtf8(),
                         nullptr,
                         options))
        return false;
    // The entry is already written, so a system without this tool still counts as registered.
    const QString refresh = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    if (refresh.isEmpty())
        return true;
    ChildProcess tool(refresh);
    ChildProcess::Options run;
    run.program = refresh;
    run.arguments = {applicationsFolder};
    if (!tool.start(run))
        return false;
    tool.waitUntilExit();
    // A tool ended by a signal gives 128 or more and a lost status gives -1, so both count as
    // failure.
    return tool.terminationStatus() == 0;
}

} // namespace platform
