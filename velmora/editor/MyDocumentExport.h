#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QWidget;
class TWMovTrack;

namespace velmora {

class MyDocument;

// Movie and frame export through the exporters, on their own thread with progress.
// A part of MyDocument: its operations are the document's own (MyDocument derives from this class).
class MyDocumentExport
{
public:
protected:
    MyDocumentExport() = default;
    ~MyDocumentExport() = default;

private:
    MyDocument &document();
    const MyDocument &document() const;
};

} // namespace velmora
