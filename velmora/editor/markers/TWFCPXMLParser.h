#pragma once

// Reads the markers of a Final Cut Pro X project ("fcpxml") as chapter records: {"name": the marker's value,
// "startTimecode": timecode text of the project's timeline} or {"name", "seconds": position as a double}, in
// document order. A marker without a value gives an empty record, which callers skip. Class operations only.

#include <QString>
#include <QVariantList>

class TWFCPXMLParser
{
public:
    // The project of the file's library (or, without a library, of its events or its root): markers of the items
    // directly in the first spine (not stripped of duplicates), timecode hours unshifted.
    static QVariantList markersFromXMLFile(const QString &path, bool useTimecode);
    static QVariantList markersFromXMLFile(const QString &path,
                                           bool useTimecode,
                                           bool stripDuplicates,
                                           bool mainStorylineOnly);
    // relativeHour 0 or more: timecode texts are counted from that hour (the hour itself becomes 00, later hours
    // their distance from it, earlier hours stay); negative leaves them as they are.
    static QVariantList markersFromXMLFile(
        const QString &path, bool useTimecode, bool stripDuplicates, bool mainStorylineOnly, qint64 relativeHour);

    // "1001/30000s", "10s": seconds as a number; 0 for anything else.
    static double secondsFromTimeString(const QString &text);
    // The rate of a frame duration ("100/2500s" gives 25); 0 when it gives none.
    static double fpsFromFrameDuration(const QString &text);
    // The numerator of a frame duration ("1001/30000s" gives 1001).
    static double multiplierFromFrameDuration(const QString &text);
};
