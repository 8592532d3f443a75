#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>

// Velmora's small decisions, kept apart from the windows so that they can be checked alone; the document
// editor and the batch share them.
namespace velmora {

// Shuttle rates: forward 1, 2, 4, 8, 16 and round again from 2; backward -1, -2, -4, -8, -16 and round
// again from -1; rewinding while fast-forwarding drops to normal play first.
float nextFastForwardRate(float rate);
float nextRewindRate(float rate);

// The type name of the file system holding the path (or its nearest existing folder): "ext4", "xfs",
// "tmpfs", "vfat", "nfs", ...; empty when it cannot be told.
QString fileSystemTypeForPath(const QString &path);

// Local POSIX file systems keep a movie's attributes the way the editor expects and count as HFS-like;
// FAT, exFAT, NTFS and network file systems do not.
bool isHFSLikeFileSystem(const QString &type);

// Typed timecode ("HH:MM:SS:FF", ";" allowed) as the text of a movie time at the time scale:
// "[-]DD:HH:MM:SS.value/scale", the value being frames × the frame length (× 100 without one).
QString qtTimeStringFromFormatString(const QString &text, int32_t timeScale, int64_t oneFrameLength);

// The titles of an attribute row's pop-up choices: texts as they stand, one-entry dictionaries by their key;
// entries of any other kind are skipped.
QStringList popUpTitles(const QVariant &values);

} // namespace velmora
