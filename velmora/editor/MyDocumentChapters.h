#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QWidget;
class TWMovTrack;

namespace velmora {

class MyDocument;

// The Chapters tab: the movie's chapters, adding, removing, importing, exporting and the chapter track.
// A part of MyDocument: its operations are the document's own (MyDocument derives from this class).
class MyDocumentChapters
{
public:
    // Forgets the thumbnails of the chapter table (the track list's selection changed).
    void clearChapterThumbCache();

protected:
    MyDocumentChapters() = default;
    ~MyDocumentChapters() = default;
    QWidget *makeChaptersTab();

private:
    MyDocument &document();
    const MyDocument &document() const;
};

} // namespace velmora
