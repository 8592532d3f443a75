#include "MyDocumentMedia.h"

#include "MyDocument.h"
#include "TWMovTrack.h"

namespace velmora {

MyDocument &MyDocumentMedia::document()
{
    return static_cast<MyDocument &>(*this);
}

const MyDocument &MyDocumentMedia::document() const
{
    return static_cast<const MyDocument &>(*this);
}

void MyDocumentMedia::loadMediaDataForTrack(const std::shared_ptr<TWMovTrack> &track)
{
    Q_UNUSED(track);
}

QWidget *MyDocumentMedia::makeMediaView()
{
    return MyDocument::makePlaceholderPanel(QStringLiteral("Media"));
}

} // namespace velmora
