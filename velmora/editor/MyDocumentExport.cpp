#include "MyDocumentExport.h"

#include "MyDocument.h"
#include "TWMovTrack.h"

namespace velmora {

MyDocument &MyDocumentExport::document()
{
    return static_cast<MyDocument &>(*this);
}

const MyDocument &MyDocumentExport::document() const
{
    return static_cast<const MyDocument &>(*this);
}

} // namespace velmora
