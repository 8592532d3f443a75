#include "MyDocumentChapters.h"

#include "MyDocument.h"
#include "TWMovTrack.h"

namespace velmora {

MyDocument &MyDocumentChapters::document()
{
    return static_cast<MyDocument &>(*this);
}

const MyDocument &MyDocumentChapters::document() const
{
    return static_cast<const MyDocument &>(*this);
}

void MyDocumentChapters::clearChapterThumbCache() {}

QWidget *MyDocumentChapters::makeChaptersTab()
{
    return MyDocument::makePlaceholderPanel(QStringLiteral("Chapters"));
}

} // namespace velmora
