#include "MyDocumentQuickTasks.h"

#include "MyDocument.h"
#include "TWMovTrack.h"

namespace velmora {

MyDocument &MyDocumentQuickTasks::document()
{
    return static_cast<MyDocument &>(*this);
}

const MyDocument &MyDocumentQuickTasks::document() const
{
    return static_cast<const MyDocument &>(*this);
}

QWidget *MyDocumentQuickTasks::makeQuickTasksTab()
{
    return MyDocument::makePlaceholderPanel(QStringLiteral("Quick tasks for the movie"));
}

QWidget *MyDocumentQuickTasks::makeConformTab()
{
    return MyDocument::makePlaceholderPanel(QStringLiteral("Frame-rate conform"));
}

} // namespace velmora
