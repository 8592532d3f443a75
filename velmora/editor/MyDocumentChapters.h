#pragma once

#include "Movie.h"
#include "MovieTime.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <compare>
#include <memory>
#include <vector>

class QWidget;
class TWMovTrack;

namespace platform {
class Movie;
class MovieRenderer;
class OpenPanel;
class SavePanel;
class TableView;
} // namespace platform

namespace velmora {

class MyDocument;

// The Chapters tab: the movie's chapters, adding, removing, importing, exporting and the chapter track.
// A part of MyDocument: its operations are the document's own (MyDocument derives from this class).
//
// The chapters live in the movie: every operation starts from the movie's current chapters and writes the
// whole list back, which rebuilds the chapter track. An import record is {"name", "startTimecode"} or
// {"name", "seconds"}.
class MyDocumentChapters
{
public:
    // Forgets the thumbnails of the chapter table (the track list's selection changed).
    void clearChapterThumbCache();

    // Replaces every chapter of the movie (sorted by start) and marks the new chapter track for DVD
    // authoring; false when the movie refused the chapters.
    bool setChapterMarkers(const std::vector<platform::Chapter> &chapters);
    // Adds import records to the movie's chapters; false when a usable record lay after the movie's end or
    // on an existing chapter's start (the others are added).
    bool insertChapters(const QVariantList &records);
    // True when a chapter of the list starts at exactly that time.
    static bool checkForChapterConflictsInArray(const std::vector<platform::Chapter> &chapters,
                                                const platform::MovieTime &value);
    // Ascending by start time.
    static std::strong_ordering compareChapterTimes(const platform::Chapter &first, const platform::Chapter &second);

    // Actions of the tab.
    void addChapter();
    void removeChapter();
    void exportChapters();
    void exportChaptersPanelDidEnd(platform::SavePanel &panel, int returnCode, void *contextInfo = nullptr);
    void importChapters();
    void importChaptersPanelDidEnd(platform::OpenPanel &panel, int returnCode, void *contextInfo = nullptr);

    // The chapter table and what it shows.
    platform::TableView *chapterTableView() const { return m_chapterTableView; }
    const QHash<QString, QImage> &chapterThumbCache() const { return m_chapterThumbCache; }

protected:
    MyDocumentChapters();
    ~MyDocumentChapters();
    QWidget *makeChaptersTab();

private:
    MyDocument &document();
    const MyDocument &document() const;
    std::vector<platform::Chapter> movieChapters() const;
    QImage chapterThumbnail(const platform::MovieTime &start);
    QVariant chapterObjectValue(const QString &column, int row);
    void setChapterObjectValue(const QVariant &value, const QString &column, int row);
    void chapterSelectionDidChange();
    void markChapterTrackForDVD();

    QPointer<platform::TableView> m_chapterTableView;
    QHash<QString, QImage> m_chapterThumbCache;
    std::unique_ptr<platform::MovieRenderer> m_thumbRenderer;
    const platform::Movie *m_thumbMovie = nullptr;
    uint64_t m_thumbEditCount = 0;
    std::unique_ptr<platform::SavePanel> m_exportPanel;
    std::unique_ptr<platform::OpenPanel> m_importPanel;
};

} // namespace velmora
