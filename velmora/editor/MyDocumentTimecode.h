#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QWidget;
class TWMovTrack;

namespace velmora {

class MyDocument;

// Timecode editing: the timecode tab of a timecode track, adding a track, setting and going to timecode.
// A part of MyDocument: its operations are the document's own (MyDocument derives from this class).
class MyDocumentTimecode
{
public:
    void loadTimecodeDataForTrack(const std::shared_ptr<TWMovTrack> &track);

protected:
    MyDocumentTimecode() = default;
    ~MyDocumentTimecode() = default;
    QWidget *makeTimecodeView();

private:
    MyDocument &document();
    const MyDocument &document() const;
};

} // namespace velmora
