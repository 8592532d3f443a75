#pragma once

// Small xmeml projects written for the tests: clips with and without media, master clips, logging fields.

#include "SorrelbyClipSource.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace sorrelbytest {

struct Clip
{
    QString uuid;
    QString name;
    QString pathURL;      // the video file's path URL; none when empty
    QString fileName;     // the video file's name; none when empty
    QString masterClipID; // in the video clip item; none when empty
    QString scene;        // none when empty
    QString duration;     // none when empty
    bool audio = false;   // an audio track in the clip's media
    QString audioPathURL; // the audio file's path URL (with audio)
};

QString clipMarkup(const Clip &clip);
// An xmeml document of one project holding the clips and then the extra children (bins) at its top level.
QByteArray projectXML(const QList<Clip> &clips, const QString &extraChildren = {});
// A bin element with its identifier and name, holding the markup.
QString binMarkup(const QString &uuid, const QString &name, const QString &inside = {});

// The clips of the project as a document opening it from an XML file sees them.
std::shared_ptr<sorrelby::ClipSource> clipSourceFor(const QByteArray &xml);

} // namespace sorrelbytest
