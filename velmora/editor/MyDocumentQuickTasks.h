#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QWidget;
class TWMovTrack;

namespace velmora {

class MyDocument;

// The Quick Tasks and Conform tabs: the numbered one-step fixes and the frame-rate conform.
// A part of MyDocument: its operations are the document's own (MyDocument derives from this class).
class MyDocumentQuickTasks
{
public:
protected:
    MyDocumentQuickTasks() = default;
    ~MyDocumentQuickTasks() = default;
    QWidget *makeQuickTasksTab();
    QWidget *makeConformTab();

private:
    MyDocument &document();
    const MyDocument &document() const;
};

} // namespace velmora
