/*
 * Runs command-line tools on a built program and turns their text output into answers for tests:
 * its embedded property list, the libraries it needs and its symbols. programFiles() is the base
 * of the library and symbol checks: it widens one program to the program plus the suite libraries
 * that ldd resolves, and the callers then run readelf or nm on each of those files and pool the
 * results. The file list and the symbol list are kept in function statics for the program last
 * asked about, so repeated questions about one program start few processes.
 */
#include "ToolChecks.h"

#include "PropertyList.h"
#include "TestSupport.h"

#include <QRegularExpression>

namespace toolchecks {

QVariantMap embeddedInformationList(const QString &program)
{
    const QString out = testsupport::makeTempDir(QStringLiteral("info")) + QStringLiteral("/info.plist");
    // Naming a separate output file matters: without one, objcopy would write its result over the
    // program itself.
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("objcopy"),
        {QStringLiteral("-O"), QStringLiteral("binary"), QStringLiteral("--only-section=.info_plist"), program, out});
    if (result.exitCode != 0)
        return QVariantMap();
    QByteArray bytes = testsupport::readFile(out);
    // The section holds a C string.
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    // A value that is missing or is not a dictionary becomes an empty map here, so callers see one
    // kind of "nothing".
    return platform::PropertyList::fromData(bytes).value_or(QVariant()).toMap();
}

namespace {

// The sonames a file names as needed (readelf -d).
QStringList directlyNeeded(const QString &file)
{
    const testsupport::ProcessResult result
        = testsupport::run(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral("-W"), file});
    // Captures the name between the brackets: a line ending in "Shared library: [libQt6Core.so.6]"
    // gives "libQt6Core.so.6".
    static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"));
    QStringList libraries;
    for (auto match = needed.globalMatch(QString::fromUtf8(result.standardOutput)); match.hasNext();)
        libraries << match.next().captured(1);
    return libraries;
}

bool isSuiteLibrary(const QString &soname)
{
    return soname.startsWith(QLatin1String("libtw_"));
}

// The program and the suite's own shared libraries it loads (the test build links the suite's libraries
// shared; a release program carries their code itself), found by the dynamic loader (ldd).
QStringList programFiles(const QString &program)
{
    static QString lastProgram;
    static QStringList lastFiles;
    // The path alone is the key, so a file rebuilt under the same path during one run still gets
    // the earlier list.
    if (program == lastProgram)
        return lastFiles;
    QStringList files{program};
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("ldd"), {program});
    // In "libtw_x.so => /build/libtw_x.so (0x7f00)" the first capture is the soname and the second
    // the path, which ends at the blank before the address.
    static const QRegularExpression resolved(QStringLiteral("^\\s*(\\S+) => (\\S+)"));
    for (const QString &line : QString::fromUtf8(result.standardOutput).split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = resolved.match(line);
        if (match.hasMatch() && isSuiteLibrary(match.captured(1)))
            files << match.captured(2);
    }
    lastProgram = program;
    lastFiles = files;
    return files;
}

} // namespace

QStringList neededLibraries(const QString &program)
{
    QStringList libraries;
    // Suite sonames are left out because their files are visited themselves, so what they need is
    // already in the list.
    for (const QString &file : programFiles(program))
        for (const QString &library : directlyNeeded(file))
            if (!isSuiteLibrary(library) && !libraries.contains(library))
                libraries << library;
    return libraries;
}

QStringList windowOrBusLibraries(const QString &program)
{
    QStringList found;
    for (const QString &library : neededLibraries(program))
        if (library.startsWith(QLatin1String("libQt6Widgets")) || library.startsWith(QLatin1String("libQt6Gui"))
            || library.startsWith(QLatin1String("libQt6DBus")) || library.startsWith(QLatin1String("libdbus")))
            found << library;
    return found;
}

bool definesSymbolsStartingWith(const QString &program, const QString &prefix)
{
    static QString lastProgram;
    static QStringList lastSymbols;
    if (program != lastProgram) {
        lastSymbols.clear();
        for (const QString &file : programFiles(program)) {
            const testsupport::ProcessResult result = testsupport::run(
                QStringLiteral("nm"), {QStringLiteral("-C"), QStringLiteral("--defined-only"), file});
            // An nm line reads "address type name". Taking field 2 to the end keeps demangled
            // names that contain blanks, such as "TWLog::write(int, char)", in one piece.
            for (const QString &line : QString::fromUtf8(result.standardOutput).split(u'\n', Qt::SkipEmptyParts))
                lastSymbols << line.section(u' ', 2);
        }
        lastProgram = program;
    }
    for (const QString &symbol : std::as_const(lastSymbols))
        if (symbol.startsWith(prefix))
            return true;
    return false;
}

bool haveBinutils()
{
    // The checks above start these four tools, so their answers mean something only when this is
    // true.
    return testsupport::haveTool(QStringLiteral("readelf")) && testsupport::haveTool(QStringLiteral("objcopy"))
           && testsupport::haveTool(QStringLiteral("nm")) && testsupport::haveTool(QStringLiteral("ldd"));
}

} // namespace toolchecks
