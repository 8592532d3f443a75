// Pembrill's printed marker report of 5000 markers: building the HTML, loading it into the print page, printing it
// to a PDF and one update of the body (a new title), each timed. Run by pembrill_report.sh beside xmlstarlet
// writing the same table.
//   tw_pembrill_report_bench <markers.xml> <out.pdf>   prints "rows <n> build_s <s> load_s <s> pdf_s <s> update_s <s>"

#include "PrintOperation.h"
#include "ProjectReport.h"
#include "TWPrint.h"
#include "TWPrintViewController.h"
#include "TWXMLParser.h"
#include "XMLTree.h"

#include <QApplication>

#include <chrono>
#include <cstdio>

// The XML is parsed before the first clock reading, so no printed figure includes it. Then four
// phases run back to back, and each reading ends one phase and starts the next, leaving no untimed
// gap between them. The exit code is 2 for too few arguments and 1 when the document is null or
// the print operation reports failure; the result line is printed only after all phases have run.
int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc < 3)
        return 2;
    using Clock = std::chrono::steady_clock;
    const platform::XMLDocument document = platform::XMLDocument::fromFile(QString::fromLocal8Bit(argv[1]));
    if (document.isNull())
        return 1;
    const auto start = Clock::now();
    QVariantList rows;
    for (const platform::XMLNode &marker : TWXMLParser::nodesForQuery(QStringLiteral("//marker"), document)) {
        // Only the name, comment, in and out come from the marker; the other three values are the
        // same in every row. Text that is not a whole number turns into 0 in toLongLong, so such a
        // marker still gives a row.
        rows.append(QVariantMap{
            {QStringLiteral("name"), TWXMLParser::stringValueForQuery(QStringLiteral("name"), marker)},
            {QStringLiteral("comment"), TWXMLParser::stringValueForQuery(QStringLiteral("comment"), marker)},
            {QStringLiteral("in"), TWXMLParser::stringValueForQuery(QStringLiteral("in"), marker).toLongLong()},
            {QStringLiteral("out"), TWXMLParser::stringValueForQuery(QStringLiteral("out"), marker).toLongLong()},
            {QStringLiteral("color"), 3},
            {QStringLiteral("timebase"), 25},
            {QStringLiteral("startFrame"), 90000}});
    }
    const QList<pembrill::ProjectReport::Column> columns
        = pembrill::ProjectReport::columnList({{QStringLiteral("Name"), QStringLiteral("name")},
                                               {QStringLiteral("In"), QStringLiteral("in")},
                                               {QStringLiteral("Duration"), QStringLiteral("out")},
                                               {QStringLiteral("Comment"), QStringLiteral("comment")}});
    pembrill::ProjectReport::Settings settings;
    settings.title = QStringLiteral("Markers of the bench");
    settings.printColorLabels = true;
    settings.markerLabels = QVariantMap{{QStringLiteral("Green"), QStringLiteral("Approved")}};
    // An empty optional becomes an empty string and the run goes on. The last argument is true for
    // the page loaded here and false for the text that updateHTMLString gets later.
    const QString html
        = pembrill::ProjectReport::generateHTML(pembrill::ProjectReport::Table::Markers, columns, rows, settings, true)
              .value_or(QString());
    const auto built = Clock::now();
    // Fetching the shared controller falls after the build reading, so whatever setup it does here
    // counts as load_s.
    TWPrint *print = TWPrint::sharedController();
    print->setHTMLString(html);
    const auto loaded = Clock::now();
    // The save disposition together with the saving URL sends the job to the file named by the
    // second argument.
    QVariantMap info{{platform::PrintInfo::kJobDisposition, platform::PrintInfo::kSaveJob},
                     {platform::PrintInfo::kJobSavingURL, QString::fromLocal8Bit(argv[2])}};
    std::unique_ptr<platform::PrintOperation> operation
        = TWPrint::printOpFromView(print->printView(), QStringLiteral("Markers"), info);
    // Must come before runOperation, so that an unattended run does not stop at a print panel.
    operation->setShowsPrintPanel(false);
    if (!operation->runOperation())
        return 1;
    const auto printed = Clock::now();
    // Only the title changes; columns and rows are reused. The update figure therefore covers
    // generating the HTML again as well as handing it to the page.
    settings.title = QStringLiteral("A new title");
    print->updateHTMLString(
        pembrill::ProjectReport::generateHTML(pembrill::ProjectReport::Table::Markers, columns, rows, settings, false)
            .value_or(QString()));
    const auto updated = Clock::now();
    const auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
    std::printf("rows %lld build_s %.3f load_s %.3f pdf_s %.3f update_s %.3f\n",
                static_cast<long long>(rows.size()),
                seconds(start, built),
                seconds(built, loaded),
                seconds(loaded, printed),
                seconds(printed, updated));
    return 0;
}
