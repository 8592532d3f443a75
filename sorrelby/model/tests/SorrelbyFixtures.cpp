/*
 * Builds small xmeml projects as text and loads them the way a document would. Each clip becomes
 * markup, projectXML wraps the clips and any extra bins in one project, and clipSourceFor writes
 * that to a file, reads it through SorrelbyProject and hands back its clip source. Empty fields
 * leave their elements out, so a test controls exactly which data a clip lacks.
 */
#include "SorrelbyFixtures.h"

#include "SorrelbyProject.h"
#include "TestSupport.h"

namespace sorrelbytest {

namespace {

// Empty text gives no element, so a test can't tell an empty value from a missing one.
QString element(const QString &name, const QString &text)
{
    // Both values go into one arg() call, which fills the places in a single pass. Chained calls
    // would take the %20 of an encoded path for another place to fill.
    return text.isEmpty() ? QString() : QStringLiteral("<%1>%2</%1>").arg(name, text.toHtmlEscaped());
}

} // namespace

QString clipMarkup(const Clip &clip)
{
    QString file;
    // Either a path or a name is enough for a file element; a clip with neither has no media.
    if (!clip.pathURL.isEmpty() || !clip.fileName.isEmpty())
        file = QStringLiteral("<file id=\"file-%1\">%2%3<media><video><samplecharacteristics><width>1920</width>"
                              "<height>1080</height></samplecharacteristics></video></media></file>")
                   .arg(clip.uuid,
                        element(QStringLiteral("name"), clip.fileName),
                        element(QStringLiteral("pathurl"), clip.pathURL));
    QString audio;
    if (clip.audio) {
        QString audioFile;
        // Without a path the audio track still exists, with an empty clip item. That is enough for
        // the clip to count as having audio.
        if (!clip.audioPathURL.isEmpty())
            audioFile
                = QStringLiteral("<file id=\"afile-%1\"><pathurl>%2</pathurl><media><audio><samplecharacteristics>"
                                 "<samplerate>48000</samplerate><depth>16</depth></samplecharacteristics>"
                                 "</audio></media></file>")
                      .arg(clip.uuid, clip.audioPathURL);
        audio = QStringLiteral("<audio><track><clipitem id=\"aitem-%1\">%2</clipitem></track></audio>")
                    .arg(clip.uuid, audioFile);
    }
    // The same identifier goes into the ids of the clip and its item, which keeps them distinct
    // between clips as long as the identifiers are.
    return QStringLiteral("<clip id=\"clip-%1\">%2%3%4<rate><timebase>25</timebase></rate><media><video><track>"
                          "<clipitem id=\"item-%1\">%5%6</clipitem></track></video>%7</media>%8</clip>")
        .arg(clip.uuid,
             element(QStringLiteral("uuid"), clip.uuid),
             element(QStringLiteral("name"), clip.name),
             element(QStringLiteral("duration"), clip.duration),
             element(QStringLiteral("masterclipid"), clip.masterClipID),
             file,
             audio,
             clip.scene.isEmpty() ? QString()
                                  : QStringLiteral("<logginginfo><scene>%1</scene></logginginfo>").arg(clip.scene));
}

QByteArray projectXML(const QList<Clip> &clips, const QString &extraChildren)
{
    QString children;
    for (const Clip &clip : clips)
        children += clipMarkup(clip);
    // The bytes have to be UTF-8 to match the encoding named in the first line of the XML.
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"5\">"
                           "<project><name>Show</name><children>")
            + children + extraChildren + QStringLiteral("</children></project></xmeml>\n"))
        .toUtf8();
}

QString binMarkup(const QString &uuid, const QString &name, const QString &inside)
{
    return QStringLiteral("<bin><uuid>%1</uuid><name>%2</name><children>%3</children></bin>").arg(uuid, name, inside);
}

std::shared_ptr<sorrelby::ClipSource> clipSourceFor(const QByteArray &xml)
{
    const QString path = testsupport::makeTempDir(QStringLiteral("clips")) + QStringLiteral("/Project.xml");
    if (!testsupport::writeFile(path, xml))
        return nullptr;
    sorrelby::SorrelbyProject project;
    QString error;
    // A result other than Loaded becomes null, so tests assert on the pointer. The error text is
    // dropped.
    if (project.readProject(path, &error) != sorrelby::SorrelbyProject::ReadResult::Loaded)
        return nullptr;
    // The shared source is handed out while the project itself ends with this function.
    return project.clipSource();
}

} // namespace sorrelbytest
