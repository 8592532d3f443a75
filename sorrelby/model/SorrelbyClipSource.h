#pragma once

// What the rule engines read the project's clips through: the document's project controller (its clips and its
// master clip map) and the codec names of media files, each asked once per path and remembered. Callable from any
// thread; nothing here needs the main thread.

#include "XMLTree.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

class TWFCPProjectController;

namespace sorrelby {

class ClipSource
{
public:
    explicit ClipSource(std::shared_ptr<TWFCPProjectController> controller);

    TWFCPProjectController &controller() const { return *m_controller; }
    QList<platform::XMLNode> clips() const;

    // The codec of the media file at the path ("Unknown" when it has no video or cannot be read).
    QString codecNameForFile(const QString &path);
    // The text of the master clip path URL whose last component (after its last "/") is the text given; of several,
    // the one of the smallest master clip key. Null when none. The index is built at the first question.
    QString masterPathURLEndingWith(const QString &lastComponent);

private:
    std::shared_ptr<TWFCPProjectController> m_controller;
    std::mutex m_codecMutex;
    QHash<QString, QString> m_codecNames;
    std::once_flag m_masterIndexBuilt;
    QHash<QString, QString> m_masterByLastComponent;
};

} // namespace sorrelby
