#include "MyDocumentMetadata.h"

#include "MyDocument.h"
#include "TWMovTrack.h"

namespace velmora {

MyDocument &MyDocumentMetadata::document()
{
    return static_cast<MyDocument &>(*this);
}

const MyDocument &MyDocumentMetadata::document() const
{
    return static_cast<const MyDocument &>(*this);
}

void MyDocumentMetadata::loadMovieMetadata() {}

void MyDocumentMetadata::loadTrackMetadata(const std::shared_ptr<TWMovTrack> &track)
{
    Q_UNUSED(track);
}

void MyDocumentMetadata::populateMetadataPopUp() {}

void MyDocumentMetadata::clearMetadataRows() {}

QWidget *MyDocumentMetadata::makeMetadataTab()
{
    return MyDocument::makePlaceholderPanel(QStringLiteral("Metadata"));
}

} // namespace velmora
