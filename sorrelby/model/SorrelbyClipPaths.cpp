/*
 * Finds the media path of a clip and supplies the text rules that go with it. The path search goes
 * from the most direct source to the least: the clip's own file, then a master clip found by
 * identifier, then one found by name through the index in ClipSource. The other two functions
 * stand alone and keep no state.
 */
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
    // The file's name is preferred, and the clip's own name serves only when that is empty.
    QString name = TWXMLParser::stringValueForQuery(kMediaHead + QStringLiteral("file[1]/name[1]/text()"), clip);
    if (name.isEmpty())
        name = TWXMLParser::stringValueForQuery(QStringLiteral("./name[1]/text()"), clip);
    // Escaping makes the name comparable with the last component of a URL: "A 1&2.mov" becomes
    // "A%201&2.mov", since "&" is among the characters left as they are. A "/" in the name becomes
    // "%2F" and so cannot split the component. The match is exact, so a URL escaped in another way
    // is not found.
    if (name.isEmpty())
        return {};
    // The master clip path URL that ends in "/" and the name with percent escapes added (UTF-8).
    return clips.masterPathURLEndingWith(
        QString::fromUtf8(QUrl::toPercentEncoding(name, QByteArrayLiteral("!$&'()*+,;=:@~"))));
}

// A query's place in the table is its criterion number less 3: criterion 7 gives entry 4, the
// scene, and 15 the last entry. Inserting or moving a row changes the meaning of stored criteria.
const char *rangeFieldQuery(qint64 criterion)
{
    static const char *const queries[] = {
        "./rate[1]/timebase[1]/text()",
        "./media[1]/video[1]/track/clipitem/file[1]/media[1]/video[1]/samplecharacteristics[1]/width[1]/text()",
        "./media[1]/video[1]/track/clipitem/file[1]/media[1]/video[1]/samplecharacteristics[1]/height[1]/text()",
        "./media[1]/video[1]/track/clipitem/fielddominance[1]/text()",
        "./logginginfo[1]/scene[1]/text()",
        "./logginginfo[1]/shottake[1]/text()",
        "./logginginfo[1]/lognote[1]/text()",
        "./logginginfo[1]/good[1]/text()",
        "./labels[1]/label2[1]/text()",
        "./comments[1]/mastercomment1[1]/text()",
        "./comments[1]/mastercomment2[1]/text()",
        "./comments[1]/mastercomment3[1]/text()",
        "./comments[1]/mastercomment4[1]/text()",
    };
    constexpr qint64 first = 3; // timebase
    return criterion >= first && criterion < first + qint64(std::size(queries)) ? queries[criterion - first] : nullptr;
}

QString pathExtension(const QString &path)
{
    // Cutting to the last component first keeps a dot in a folder name out: "/a.b/clip" gives an
    // empty text, "/a.b/clip.tar.gz" gives "gz".
    const QString last = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : last.mid(dot + 1);
}

} // namespace sorrelby::clippaths
