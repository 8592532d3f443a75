// The project's metadata spreadsheet and Dovrin's pair list: the post actions that write the volume's metadata.
#include "PostActions.h"

#include "BeneathFolder.h"
#include "KellicotPreferences.h"
#include "TWFileManager.h"
#include "TWListCsv.h"
#include "TWLog.h"
#include "TransferController.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace kellicot {

namespace {

// These three titles are matched by exact text against the header of an existing spreadsheet and
// again when the row is filled. Changing one makes the old column count as missing, so a further
// column is added to the file.
const QString kVolumeColumn = QStringLiteral("Volume");
const QString kDriveColumn = QStringLiteral("Drive UUID");
const QString kDestinationsColumn = QStringLiteral("Destinations");

// The titles keep the order of the preference fields, which becomes the column order of a new
// spreadsheet. Fields whose useInSpreadsheet is not 1 are left out here, though their values stay
// in the volume's metadata.
QStringList spreadsheetTitles(const QVariantList &fields)
{
    QStringList titles;
    for (const QVariant &entry : fields) {
        const QVariantMap field = entry.toMap();
        if (platform::UserDefaults::integerValue(field.value(QStringLiteral("useInSpreadsheet"))) == 1)
            titles << field.value(QStringLiteral("title")).toString();
    }
    return titles;
}

// Only a tilde standing alone or followed by a slash is replaced: "~/Shots" becomes the home path
// plus "/Shots", since mid(1) keeps the slash. A form such as "~name/Shots" is returned as it is.
QString expandHomeTilde(const QString &path)
{
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

// The disk's identifier for the spreadsheet: the drive's, else the file system's.
QString driveIdentifier(const QString &volumePath)
{
    const std::optional<QVariantMap> info = TWFileManager::infoForDiskAtMountpoint(volumePath);
    // Without disk information the identifier is empty. The caller still writes the row, with an
    // empty cell in that column.
    if (!info)
        return {};
    const QString drive = info->value(QStringLiteral("DriveUUID")).toString();
    return drive.isEmpty() ? info->value(QStringLiteral("VolumeUUID")).toString() : drive;
}

// Upper bound handed to readWhole, 67,108,864 bytes, because the whole spreadsheet is held in
// memory while it is merged.
constexpr qint64 kMaxSpreadsheetBytes = 64 * 1024 * 1024;

} // namespace

QString PostActions::spreadsheetCell(const QString &value)
{
    // Only the first character decides, so "-5" becomes "'-5" while "A-5" stays unchanged.
    // Negative numbers therefore get the apostrophe too. An empty value is tested first because
    // front() needs at least one character.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    return !value.isEmpty() && formulaStarts.contains(value.front()) ? QLatin1Char('\'') + value : value;
}

QStringList PostActions::spreadsheetPathsForVolume(const std::shared_ptr<TWVolume> &volume) const
{
    QStringList roots;
    for (const QVariant &entry : m_controller.destinationList()) {
        // Roots are cleaned in the same way as the destinations below, so a trailing slash or a
        // ".." part cannot spoil the prefix comparison.
        const QString root = QDir::cleanPath(expandHomeTilde(entry.toMap().value(QStringLiteral("path")).toString()));
        if (!root.isEmpty() && root != QLatin1String("."))
            roots << root;
    }
    QStringList paths;
    for (const QString &destination : volume->destinations()) {
        const QString cleaned = QDir::cleanPath(destination);
        // The root that reserved the destination: the deepest record holding it by whole path components.
        QString holder;
        for (const QString &root : roots) {
            // The added slash makes the match stop at a component border: "/Vol/A" holds
            // "/Vol/A/P" but not "/Vol/AB". The root "/" already ends in one, and a second would
            // match nothing.
            const bool holds
                = cleaned == root || cleaned.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/'));
            if (holds && root.size() > holder.size())
                holder = root;
        }
        // A destination below none of the listed roots, for instance after its record was removed,
        // gets no spreadsheet.
        if (holder.isEmpty())
            continue;
        // With roots "/Vol/A" and "/Vol/A/B", the destination "/Vol/A/B/Proj/Card1" has the holder
        // "/Vol/A/B" and the rest "Proj/Card1". The first component gives the project folder
        // "/Vol/A/B/Proj" and the file "/Vol/A/B/Proj/Proj Metadata.csv". A destination that is
        // itself a root serves as its own project folder.
        QString projectFolder = cleaned;
        if (cleaned != holder) {
            const QString rest = cleaned.mid(holder == QLatin1String("/") ? 1 : holder.size() + 1);
            projectFolder = (holder == QLatin1String("/") ? QString() : holder) + QLatin1Char('/')
                            + rest.section(QLatin1Char('/'), 0, 0);
        }
        const QString path = platform::format(
            QStringLiteral("%@/%@ Metadata.csv"), projectFolder, QFileInfo(projectFolder).fileName());
        // Two destinations in one project folder share a spreadsheet, and listing it twice would
        // give the volume two rows there.
        if (!paths.contains(path))
            paths << path;
    }
    return paths;
}

bool PostActions::writeMetadataToFile(const QString &path, const std::shared_ptr<TWVolume> &volume)
{
    // Held from the read to the replacement. Otherwise two volumes finishing together could both
    // read the old text, and the later write would drop the earlier one's row.
    const std::lock_guard lock(m_spreadsheetLock);
    TWLog::appendLog(QStringLiteral("Writing metadata to file %@"), path);
    // The spreadsheet is read and replaced beneath its project folder, never through a link: a link planted in
    // its place (in a destination others can write to) would otherwise copy whatever it names into it.
    const QString fileName = QFileInfo(path).fileName();
    int error = 0;
    const platform::BeneathFolder folder = m_controller.openDestinationFolder(QFileInfo(path).path(), &error);
    QByteArray existing;
    // ENOENT from the read is no failure: the spreadsheet does not exist yet and the text starts
    // empty. A project folder that cannot be opened fails whatever its error, since isValid is
    // tested first.
    if (!folder.isValid()
        || (!folder.readWhole(fileName, &existing, kMaxSpreadsheetBytes, &error) && error != ENOENT)) {
        TWLog::appendLog(QStringLiteral("Error: could not write metadata to %@"), path);
        TWLog::appendLog(QStringLiteral("%@: %@"), path, QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    QString text = QString::fromUtf8(existing);
    const QStringList titles = spreadsheetTitles(m_controller.preferences().metadataFields());

    QStringList columns;
    if (text.contains(QLatin1Char('\n'))) {
        // The header is cut at the end of its record and not at the first line feed, because a
        // quoted title may itself contain a line break.
        const qsizetype headerEnd = TWListCsv::recordEnd(text);
        const QList<QStringList> header = TWListCsv::records(text.left(headerEnd));
        // This list holds the titles found in the file and hides the byte array of the same name
        // above. It is kept unchanged so that the comparison below can tell whether the header
        // needs rewriting.
        const QStringList existing = header.isEmpty() ? QStringList() : header.first();
        columns = existing;
        for (const QString &title : titles) {
            if (!columns.contains(title))
                columns << title;
        }
        // Each missing name goes to the front, so the list runs backwards: with all three missing
        // the result begins Volume, Drive UUID, Destinations.
        for (const QString &name : {kDestinationsColumn, kDriveColumn, kVolumeColumn}) {
            if (!columns.contains(name))
                columns.prepend(name);
        }
        // Only the header record is replaced, and the text after it is carried over unchanged. The
        // line feed is put back only if the old record had one, so no empty line appears.
        if (columns != existing) {
            const bool lineEnded = text.mid(0, headerEnd).endsWith(QLatin1Char('\n'));
            text = TWListCsv::line(columns) + (lineEnded ? QStringLiteral("\n") : QString()) + text.mid(headerEnd);
        }
    } else {
        columns = QStringList{kVolumeColumn, kDriveColumn, kDestinationsColumn} + titles;
        text += TWListCsv::line(columns) + QLatin1Char('\n');
    }
    // A file whose last row lacks its line feed would otherwise have the new row joined onto that
    // row.
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');

    const QString drive = driveIdentifier(volume->path());
    const QVariantMap metadata = volume->metadata();
    QStringList values;
    // The row follows the columns of the file, not those of the preferences. A column whose field
    // has since been removed finds no metadata value and gets an empty cell, which keeps the later
    // cells under their titles.
    for (const QString &column : columns) {
        if (column == kVolumeColumn)
            values << spreadsheetCell(volume->name());
        else if (column == kDriveColumn)
            values << spreadsheetCell(drive);
        else if (column == kDestinationsColumn)
            values << spreadsheetCell(volume->destinations().join(QStringLiteral("; ")));
        else
            values << spreadsheetCell(metadata.value(TWVolume::metadataKeyForTitle(column)).toString());
    }
    text += TWListCsv::line(values) + QLatin1Char('\n');

    if (!folder.writeWhole(fileName, text.toUtf8())) {
        TWLog::appendLog(QStringLiteral("Error: could not write metadata to %@"), path);
        return false;
    }
    TWLog::appendLog(QStringLiteral("Metadata successfully written to %@"), path);
    return true;
}

QString PostActions::metadataText(const QVariantList &fields, const std::shared_ptr<TWVolume> &volume)
{
    const QVariantMap metadata = volume->metadata();
    QString text;
    for (const QVariant &entry : fields) {
        const QVariantMap field = entry.toMap();
        // Fields without a qtMetadataKey have no counterpart in the movie and are skipped
        // silently. An empty value is still written: the key "reel" without a value gives
        // "reel"=""; in the list.
        const QString key = field.value(QStringLiteral("qtMetadataKey")).toString();
        if (key.isEmpty())
            continue;
        const QString title = field.value(QStringLiteral("title")).toString();
        const QString value = metadata.value(TWVolume::metadataKeyForTitle(title)).toString();
        // Dovrin's list has no escape: ";" ends a pair and quotation marks are stripped from both ends.
        const auto unsafe
            = [](const QString &s) { return s.contains(QLatin1Char(';')) || s.contains(QLatin1Char('"')); };
        // Only this pair is dropped, and the remaining fields are still written.
        if (unsafe(key) || unsafe(value)) {
            TWLog::appendLog(
                QStringLiteral("Metadata field %@ of volume %@ not written: its value holds \";\" or a quotation mark"),
                title,
                volume->name());
            continue;
        }
        text += platform::format(QStringLiteral("\"%@\"=\"%@\";"), key, value);
    }
    return text;
}

} // namespace kellicot
