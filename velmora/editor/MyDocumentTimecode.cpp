#include "MyDocumentTimecode.h"

#include "MyDocument.h"
#include "TWMovTrack.h"

namespace velmora {

MyDocument &MyDocumentTimecode::document()
{
    return static_cast<MyDocument &>(*this);
}

const MyDocument &MyDocumentTimecode::document() const
{
    return static_cast<const MyDocument &>(*this);
}

void MyDocumentTimecode::loadTimecodeDataForTrack(const std::shared_ptr<TWMovTrack> &track)
{
    Q_UNUSED(track);
}

QWidget *MyDocumentTimecode::makeTimecodeView()
{
    return MyDocument::makePlaceholderPanel(QStringLiteral("Timecode settings"));
}

} // namespace velmora
