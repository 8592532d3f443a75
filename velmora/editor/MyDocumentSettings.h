#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QWidget;
class TWMovTrack;

namespace velmora {

class MyDocument;

// The movie settings tab and the encoding attributes tab of a video track.
// A part of MyDocument: its operations are the document's own (MyDocument derives from this class).
class MyDocumentSettings
{
public:
    void loadMovieSettings();
    void loadImageDescriptionExtensionsForTrack(const std::shared_ptr<TWMovTrack> &track);

protected:
    MyDocumentSettings() = default;
    ~MyDocumentSettings() = default;
    QWidget *makeMovieSettingsView();
    QWidget *makeAttributesTab();

private:
    MyDocument &document();
    const MyDocument &document() const;
};

} // namespace velmora
