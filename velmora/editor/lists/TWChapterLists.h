#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

// The chapter and marker list files of the movie editor. Export writes one line per chapter with its time as
// timecode text; import reads a list into chapter import records ({"name", "startTimecode"}), with each
// time's hour made relative to a base hour.
class TWChapterLists
{
public:
    // Export formats, by the index of the export panel's file-type pop-up.
    enum ExportFormat {
        ExportFinalCutProMarkers = 0,
        ExportAvidLocators = 1,
        ExportDVDStudioProChapters = 2,
        ExportCSV = 3,
        ExportText = 4,
    };

    // What an imported file is read as.
    enum ImportKind {
        ImportNothing,
        ImportMovie,
        ImportFinalCutProXML,
        ImportFinalCutProMarkers,
        ImportAvidLocators,
        ImportDVDStudioProChapters,
        ImportCSV,
        ImportText,
    };

    struct Chapter
    {
        QString name;
        QString timecode; // the start as timecode text
    };

    // The list text for the chapters in their order, as UTF-16 with a byte-order mark. An unknown format
    // gives an empty file.
    static QByteArray exportData(const QList<Chapter> &chapters, int formatIndex);

    // Writes the list atomically; false with the reason in errorText when the file could not be written.
    static bool writeChapterList(const QString &path,
                                 const QList<Chapter> &chapters,
                                 int formatIndex,
                                 QString *errorText = nullptr);

    // The kind of an imported file: by its extension first ("mov", "qt", "mp4", "m4v", or the HFS type
    // "MooV"; "fcpxml"; "csv"), else by the index of the import panel's file-type pop-up.
    static ImportKind importKindForPath(const QString &path, const QString &hfsType, int popupIndex);

    // Decodes list bytes: UTF-16 (either byte order) or UTF-8 after a byte-order mark, UTF-8 without one.
    static QString decodeListText(const QByteArray &data);

    // The chapter import records of a list file's bytes. relativeHour is the base hour (-1: the first
    // line's hour becomes the base); it carries over from line to line and is left as the last line left it.
    static QVariantList chapterRecordsFromData(const QByteArray &data, ImportKind kind, int &relativeHour);

    // The time with its hour made relative to the base hour: "HH:" then the other parts joined with ":".
    static QString shiftedTimecode(const QString &timecode, int &relativeHour);
};
