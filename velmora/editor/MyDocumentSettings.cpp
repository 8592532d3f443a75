#include "MyDocumentSettings.h"

#include "MyDocument.h"
#include "TWMovTrack.h"

namespace velmora {

MyDocument &MyDocumentSettings::document()
{
    return static_cast<MyDocument &>(*this);
}

const MyDocument &MyDocumentSettings::document() const
{
    return static_cast<const MyDocument &>(*this);
}

void MyDocumentSettings::loadMovieSettings() {}

void MyDocumentSettings::loadImageDescriptionExtensionsForTrack(const std::shared_ptr<TWMovTrack> &track)
{
    Q_UNUSED(track);
}

QWidget *MyDocumentSettings::makeMovieSettingsView()
{
    return MyDocument::makePlaceholderPanel(QStringLiteral("Movie settings"));
}

QWidget *MyDocumentSettings::makeAttributesTab()
{
    return MyDocument::makePlaceholderPanel(QStringLiteral("Encoding attributes"));
}

} // namespace velmora
