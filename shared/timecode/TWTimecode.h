#pragma once

#include <QString>
#include <QTime>
#include <QtGlobal>

// Timecode text and frame counts.
//
// Timecode text is hours, minutes, seconds and frames, each at least two digits, separated by ":", with ";"
// before the frames for drop frame ("01:00:00;00"). Hours wrap at 24. The timebase is the whole number of
// frames per second of the nominal rate (24, 25, 30, 60 ...); 0 or less means 30. The NTSC flag makes the
// real rate timebase × 1000 / 1001. Drop frame is honoured at timebase 30 and 60 only; elsewhere the flag
// is ignored.
//
// Drop frame counts exactly as SMPTE ST 12-1 does, as every other program reads it: the first two frame
// numbers of every minute but each tenth are skipped at timebase 30, the first four at 60. Both directions
// are integer arithmetic and inverse to each other on every frame of the day; the NTSC flag plays no part.
//
// The start frame is added to every count before it becomes text and taken off every count read from text.
// A negative start frame stands for 107892, one hour of drop-frame timecode at 29.97 (frame 0 then reads
// 01:00:00;00).
//
// All operations are pure and may be called from any thread.
class TWTimecode
{
public:
    TWTimecode() = delete;

    // The frame count of one hour of drop-frame timecode at 29.97, used for a negative start frame.
    static constexpr qint64 oneHourDropFrameCount = 107892;

    // A count that is negative once the start frame is added reads as the end of the day before (the hours
    // wrap at 24 both ways).
    static QString timecodeFromFrameCount(
        qint64 frameCount, int timebase, bool ntsc, bool dropFrame, qint64 startFrame);

    // The frame count of the text, or -1 when it has fewer than four fields. Fields beyond the fourth are
    // ignored; each is read leniently (leading digits, none gives 0) and none is held against its range. A
    // frame number that drop frame skips (00:01:00;00) gives the frame before it.
    static qint64 frameCountFromTimecode(
        const QString &timecode, int timebase, bool ntsc, bool dropFrame, qint64 startFrame);

    // The text of (the text's frame count + incrementBy), both conversions with start frame 0.
    static QString timecode(const QString &timecode, qint64 incrementBy, int timebase, bool ntsc, bool dropFrame);

    // The real rate: the timebase itself without NTSC; with NTSC timebase × 1000 / 1001 for the timebases
    // 24, 30 and 60 only, and 0.0 for every other timebase.
    static double frameRateFromTimebase(int timebase, bool isNTSC);

    // Completes a timecode typed in short form: digits fill from the right, "." or "," stand for a pair of
    // zeros at their place, separators are optional. The result replaces the tail of the start timecode
    // ("00:00:00:00" or "00:00:00;00" when startTimecode is empty). Fields are not held against their range.
    static QString timecodeFromUserString(const QString &userString,
                                          bool dropFrame,
                                          const QString &startTimecode = QString());

    // The current local time of day as timecode; drop frame changes only the separator before the frames.
    static QString timeOfDayTimecode(int timebase, bool ntsc, bool dropFrame);
    // The same for a given local time (the clock reading of the form above).
    static QString timeOfDayTimecode(int timebase, bool ntsc, bool dropFrame, const QTime &localTime);

    // True when the text equals the start or the end text, or when its frame count lies between theirs.
    // Counts are taken at 24 frames per second without drop frame and compared unsigned, so text with fewer
    // than four fields (count -1) ranks above every valid timecode.
    static bool timecodeInRange(const QString &timecode, const QString &start, const QString &end);
};

// a − b × (a / b truncated toward zero to a 32-bit integer). A quotient outside the 32-bit range (or not a
// number) truncates to the lowest 32-bit integer.
double modulus(double a, double b);
