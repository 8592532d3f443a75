#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// Where the atoms of chosen types begin in a QuickTime movie file, found by one linear walk over the
// file's atom headers (without the movie model), and nearest-atom lookups over such offset lists.
// The frame-rate conform rewrites fields at fixed distances from these offsets, so every offset is the
// first byte of an atom's header.
class TWQuickTimeParser
{
public:
    // Type text → offsets of the recorded atoms of that type, in file order. Only asked-for types that
    // were found appear.
    using AtomOffsetTable = std::map<QString, std::vector<quint64>>;

    TWQuickTimeParser() = delete;

    // Empty (no table) for a missing or empty file; an empty table when the file cannot be read.
    // A walk cut short (end of file, a position past the file's end, 10000 steps) returns what it found.
    static std::optional<AtomOffsetTable> offsetsForFile(const QString &path, const QStringList &desiredAtoms);

    // The first 2 or 4 bytes as a big-endian number; missing bytes count as zeros at the low end.
    static quint16 unsignedInt16FromData(const QByteArray &data);
    static quint32 unsignedInt32FromData(const QByteArray &data);

    // The last element (walking from the end) smaller than the offset.
    static std::optional<quint64> closestParentToOffset(quint64 offset, const std::vector<quint64> &array);

    // The first candidate after the offset (before it with reverse) whose value does not exceed
    // maxDistance (when that is not 0), rejected when more than increment − 1 entries of the source
    // list lie between the offset and it. Without a source list the candidate itself.
    static std::optional<quint64> closestAtomToOffset(quint64 offset,
                                                      const std::vector<quint64> &inArray,
                                                      const std::vector<quint64> *sourceArray,
                                                      quint32 increment,
                                                      quint64 maxDistance,
                                                      bool reverse);
    static std::optional<quint64> closestAtomToOffset(quint64 offset,
                                                      const std::vector<quint64> &inArray,
                                                      const std::vector<quint64> *sourceArray);
    static std::optional<quint64> closestAtomToOffset(quint64 offset,
                                                      const std::vector<quint64> &inArray,
                                                      const std::vector<quint64> *sourceArray,
                                                      quint32 increment);
    static std::optional<quint64> closestAtomToOffset(quint64 offset,
                                                      const std::vector<quint64> &inArray,
                                                      const std::vector<quint64> *sourceArray,
                                                      quint32 increment,
                                                      quint64 maxDistance);

    // The atom of the wanted type in the same track as the offset: the first one after the start of the
    // last 'trak' that begins before the offset, provided no other 'trak' begins between the two.
    static std::optional<quint64> closestTrackSiblingToOffset(quint64 offset,
                                                              const std::vector<quint64> &inArray,
                                                              const std::vector<quint64> &trackArray);
};
