#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QWidget;
class TWMovTrack;

namespace velmora {

class MyDocument;

// Tracks and media: inserting and removing tracks, adding media from other movies, writing text samples.
// A part of MyDocument: its operations are the document's own (MyDocument derives from this class).
class MyDocumentMedia
{
public:
    void loadMediaDataForTrack(const std::shared_ptr<TWMovTrack> &track);

protected:
    MyDocumentMedia() = default;
    ~MyDocumentMedia() = default;
    QWidget *makeMediaView();

private:
    MyDocument &document();
    const MyDocument &document() const;
};

} // namespace velmora
