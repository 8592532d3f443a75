#include "SorrelbyClipPaths.h"

#include "TWFCPProjectController.h"
#include "TWXMLParser.h"

#include <QUrl>

namespace sorrelby::clippaths {

namespace {

// The file elements of a clip's first video and first audio, as an XPath 1.0 union.
const QString kMediaHead = QStringLiteral("(./media[1]/video[1] | ./media[1]/audio[1])/track/clipitem/");

} // namespace

QString smartRangePathURL(const platform::XMLNode &clip, ClipSource &clips)
{
    const QList<platform::XMLNode> own
        = TWXMLParser::nodesForQuery(kMediaHead + QStringLiteral("file[1]/pathurl[1]/text()"), clip);
    if (!own.isEmpty())
        return own.first().stringValue();

    const QHash<QString, platform::XMLNode> masters = clips.controller().masterClipPaths();
    const QString masterID = TWXMLParser::stringValueForQuery(kMediaHead + QStringLiteral("masterclipid/text()"), clip);
    if (!masterID.isEmpty()) {
        const auto found = masters.constFind(masterID);
        if (found != masters.constEnd())
            return found->stringValue();
    }
    QString name = TWXMLParser::stringValueForQuery(kMediaHead + QStringLiteral("file[1]/name[1]/text()"), clip);
    if (name.isEmpty())
        name = TWXMLParser::stringValueForQuery(QStringLiteral("./name[1]/text()"), clip);
    if (name.isEmpty())
        return {};
    // The master clip path URL that ends in "/" and the name with percent escapes added (UTF-8).
    return clips.masterPathURLEndingWith(
        QString::fromUtf8(QUrl::toPercentEncoding(name, QByteArrayLiteral("!$&'()*+,;=:@~"))));
}

QString pathExtension(const QString &path)
{
    const QString last = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : last.mid(dot + 1);
}

} // namespace sorrelby::clippaths
