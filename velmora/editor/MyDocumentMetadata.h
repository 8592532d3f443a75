#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QWidget;
class TWMovTrack;

namespace velmora {

class MyDocument;

// The Metadata tab: the rows of the movie or the selected track, presets, import and export.
// A part of MyDocument: its operations are the document's own (MyDocument derives from this class).
class MyDocumentMetadata
{
public:
    void loadMovieMetadata();
    void loadTrackMetadata(const std::shared_ptr<TWMovTrack> &track);
    void populateMetadataPopUp();
    // Empties the rows before a track row loads its own.
    void clearMetadataRows();

protected:
    MyDocumentMetadata() = default;
    ~MyDocumentMetadata() = default;
    QWidget *makeMetadataTab();

private:
    MyDocument &document();
    const MyDocument &document() const;
};

} // namespace velmora
