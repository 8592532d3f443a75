/*
 * Checks printing from end to end: a report is saved as a PDF whose text is read back, a body
 * update changes the page while its head stays, and an open panel redraws on updates. The tests
 * work on the one shared page, so each loads its own HTML, and the fixture detaches observer and
 * controller afterwards. The PDF checks need outside tools: without pdftotext that test is
 * skipped, without pdfimages just the image count is left out.
 */
#include "PrintDialog.h"
#include "TWPrint.h"
#include "TWPrintViewController.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>

namespace {

class PrintTest : public testing::Test
{
protected:
    void SetUp() override { folder = testsupport::makeTempDir(QStringLiteral("print")); }
    void TearDown() override
    {
        // The observer is shared by all operations, and the one set by the panel test refers to
        // local variables of that test, so it must not outlast it.
        platform::PrintOperation::setPresentationObserverForTesting({});
        // The shared page outlives the tests, and the body update test counts on no controller
        // being set.
        TWPrint::sharedController()->setPrintViewController(nullptr);
    }

    // A report as the programs write it: document type, head with a style sheet, headings, a table and an image
    // by its absolute file address.
    QString report(const QString &body)
    {
        // The title and the 14 pixel font are checked again after a body update; changing them
        // here means changing those checks too.
        return QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
                              "\"http://www.w3.org/TR/html4/strict.dtd\"><html><head><title>Report</title><style>"
                              "body {margin: 0 0 0 0; padding: 0; font: 14px 'Lucida Grande', Geneva, Arial, "
                              "Verdana, sans-serif; color: #000;} table {width:100%;} th {text-align:left;} td "
                              "{padding:7px;}</style></head><body>")
               + body + QStringLiteral("</body></html>");
    }
    QString image()
    {
        const QString path = folder + QStringLiteral("/marker-green.png");
        QImage picture(24, 24, QImage::Format_RGB32);
        // A new QImage has undefined pixels, so it is filled before it is saved.
        picture.fill(QColor(48, 191, 72));
        picture.save(path);
        return path;
    }
    QString pdfText(const QString &pdf)
    {
        // The layout option keeps table cells in their places on the line, and the final dash
        // sends the text to standard output instead of a file.
        const testsupport::ProcessResult text
            = testsupport::run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        EXPECT_EQ(text.exitCode, 0) << text.standardError.toStdString();
        return QString::fromUtf8(text.standardOutput);
    }
    static QVariantMap toFile(const QString &pdf, bool headerAndFooter)
    {
        // The save disposition together with a path sends the job to a PDF file, so no printer is
        // needed.
        return {{platform::PrintInfo::kJobDisposition, platform::PrintInfo::kSaveJob},
                {platform::PrintInfo::kJobSavingURL, pdf},
                {platform::PrintInfo::kHeaderAndFooter, headerAndFooter}};
    }

    QString folder;
};

} // namespace

TEST_F(PrintTest, AReportWithATableAndAnImagePrintsToPDF)
{
    if (!testsupport::haveTool(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext is not installed";
    // The two head cells stand without a row on purpose, to exercise the row that loading adds.
    // The image path starts with a slash, which completes the three slashes of a file address.
    const QString html = report(QStringLiteral("<h1>Reel &amp; Roll</h1><h2>Markers</h2><table><thead><th>Name</th>"
                                               "<th>In</th></thead><tbody><tr><td><img src=\"file://%1\" /> Intro "
                                               "(Approved)</td><td>00:00:06:00</td></tr><tr><td>Outro</td>"
                                               "<td>01:02:03:04</td></tr></tbody></table>")
                                    .arg(image()));
    const QString pdf = folder + QStringLiteral("/report.pdf");
    // The HTML form forces header and footer on, whatever the settings say.
    std::unique_ptr<platform::PrintOperation> operation
        = TWPrint::printOpFromHTMLString(html, QStringLiteral("Project Report"), toFile(pdf, false));
    // The settings passed in said false, so true here shows that the HTML form overrules them.
    EXPECT_TRUE(operation->printInfo().headerAndFooter());
    EXPECT_FALSE(operation->printInfo().isVerticallyCentered());
    EXPECT_EQ(operation->printInfo().horizontalPagination(), platform::PrintInfo::Pagination::Fit);
    EXPECT_EQ(operation->jobTitle(), QStringLiteral("Project Report"));
    // Without the panel the operation runs to its end with nobody there to confirm it.
    operation->setShowsPrintPanel(false);
    ASSERT_TRUE(operation->runOperation());

    // The head's cells, written without a row as reports write them, make one row, as a browser shows them.
    QTextFrame *root = TWPrint::sharedController()->webView()->rootFrame();
    QTextTable *table = nullptr;
    // Keeps the first table found among the root's direct child frames; later ones do not replace
    // it.
    for (QTextFrame *frame : root->childFrames())
        table = table ? table : qobject_cast<QTextTable *>(frame);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->columns(), 2);
    // One head row plus Intro and Outro make three. Head cells placed one below the other would
    // make four.
    EXPECT_EQ(table->rows(), 3);

    const QString text = pdfText(pdf);
    // The job title and the page count do not occur in the HTML, so finding them shows that header
    // and footer were printed.
    for (const char *expected : {"Reel & Roll",
                                 "Markers",
                                 "Name",
                                 "Intro (Approved)",
                                 "00:00:06:00",
                                 "Outro",
                                 "01:02:03:04",
                                 "Project Report",
                                 "Page 1 of 1"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    if (testsupport::haveTool(QStringLiteral("pdfimages"))) {
        const testsupport::ProcessResult images
            = testsupport::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
        // The listing has one line of type image for each picture, so 1 means the marker was
        // loaded and embedded; a picture that failed to load would give 0.
        EXPECT_EQ(images.standardOutput.count("image"), 1) << images.standardOutput.toStdString();
    }

    // The view form takes header and footer from the settings.
    const QString plain = folder + QStringLiteral("/plain.pdf");
    // Prints the page still loaded from the first half; only the header and footer setting
    // differs.
    operation = TWPrint::printOpFromView(
        TWPrint::sharedController()->printView(), QStringLiteral("Project Report"), toFile(plain, false));
    EXPECT_FALSE(operation->printInfo().headerAndFooter());
    operation->setShowsPrintPanel(false);
    ASSERT_TRUE(operation->runOperation());
    const QString bare = pdfText(plain);
    // Shows that the page itself was printed, so the missing header and footer below are not just
    // the result of an empty file.
    EXPECT_TRUE(bare.contains(QStringLiteral("Outro")));
    EXPECT_FALSE(bare.contains(QStringLiteral("Page 1 of 1")));
    EXPECT_FALSE(bare.contains(QStringLiteral("Project Report")));
}

TEST_F(PrintTest, ABodyUpdateKeepsTheHeadAndDropsLineBreaksAndTabs)
{
    TWPrint *print = TWPrint::sharedController();
    EXPECT_EQ(print, TWPrint::sharedController());
    print->setHTMLString(report(QStringLiteral("<h1>First</h1>")));
    EXPECT_EQ(print->htmlSource(), QStringLiteral("<h1>First</h1>"));

    // No print view controller is set: the page changes, no panel is involved.
    print->updateHTMLString(QStringLiteral("<h1>It's \\\\server\\share</h1>\n<p>a\tb\r\nc 'd'</p>"));
    // The line feed between the elements goes, and a, tab, b, return, line feed, c closes up to
    // abc. Backslashes and quotes come through untouched.
    EXPECT_EQ(print->htmlSource(), QStringLiteral("<h1>It's \\\\server\\share</h1><p>abc 'd'</p>"));
    // The kept source alone would not prove that the document was laid out again, so the text on
    // show is read as well.
    const QString shown = print->webView()->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("It's \\\\server\\share"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("abc 'd'"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QLatin1Char('\t')));
    EXPECT_FALSE(shown.contains(QStringLiteral("First")));
    // The head stayed: its title and its style sheet (14 pixel text).
    EXPECT_EQ(print->webView()->metaInformation(QTextDocument::DocumentTitle), QStringLiteral("Report"));
    // The first block is the heading, which has a size of its own; the paragraph after it takes
    // the body's font.
    EXPECT_EQ(print->webView()->firstBlock().next().charFormat().font().pixelSize(), 14);
}

TEST_F(PrintTest, ThePanelCarriesTheSettingsTabAndRedrawsOnEveryUpdate)
{
    QMainWindow window;
    window.show();
    auto *settings = new QLabel(QStringLiteral("Report title and columns"));
    settings->setWindowTitle(QStringLiteral("Report"));
    // The test owns the view. The panel must hand it back without a parent, or the view could be
    // deleted twice.
    std::unique_ptr<QWidget> settingsOwner(settings);
    std::unique_ptr<TWPrintViewController> controller = TWPrintViewController::printViewControllerWithView(settings);
    EXPECT_EQ(controller->localizedSummaryItems().size(), 1);
    EXPECT_EQ(TWPrintViewController::keyPathsForValuesAffectingPreview(), QStringList{QStringLiteral("dummyValue")});

    TWPrint *print = TWPrint::sharedController();
    // Set before the report is loaded, so that load already flips the controller's value once,
    // with no panel open yet.
    print->setPrintViewController(controller.get());
    std::unique_ptr<platform::PrintOperation> operation
        = TWPrint::printOpFromHTMLString(report(QStringLiteral("<h1>Panel</h1>")), QStringLiteral("Job"), {});
    operation->addAccessoryController(controller.get());
    // Both flags start opposite to the outcome expected after Cancel, so a completion handler that
    // is never called fails the test.
    bool ended = false;
    bool printed = true;
    platform::PrintDialog *panel = nullptr;
    // Must be in place before the sheet opens, as it is how the test gets hold of the dialog.
    platform::PrintOperation::setPresentationObserverForTesting(
        [&](platform::PrintDialog &dialog) { panel = &dialog; });
    // Ownership of the operation passes on here. The call returns with the sheet still open, which
    // lets the test work on the panel.
    platform::PrintOperation::runOperationModalForWindow(std::move(operation), &window, [&](bool success) {
        ended = true;
        printed = success;
    });
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    ASSERT_EQ(panel->tabView()->count(), 2);
    EXPECT_EQ(panel->tabView()->tabText(1), QStringLiteral("Report"));
    // The tab holds the very widget the controller was given, not a wrapper around it.
    EXPECT_EQ(panel->tabView()->widget(1), settings);
    // The Printer tab shows first, alone; the settings show when their tab is chosen, in its place.
    EXPECT_EQ(panel->tabView()->currentIndex(), 0);
    EXPECT_TRUE(panel->tabView()->widget(0)->isVisible());
    EXPECT_FALSE(settings->isVisible());
    panel->tabView()->setCurrentIndex(1);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_FALSE(panel->tabView()->widget(0)->isVisible());
    panel->tabView()->setCurrentIndex(0);

    // The first drawing comes when the preview shows; count from there.
    panel->updatePreview();
    // Taken after the explicit drawing, so the counts below contain just the redraws asked for
    // from here on.
    const int before = panel->previewDrawCount();
    const bool dummy = controller->dummyValue();
    controller->updatePreview();
    controller->updatePreview();
    EXPECT_EQ(panel->previewDrawCount(), before + 2);
    // Two flips bring the value back, for example false, true, false, yet each one caused a
    // drawing.
    EXPECT_EQ(controller->dummyValue(), dummy);
    // A body update redraws once more.
    print->updateHTMLString(QStringLiteral("<h1>Changed</h1>"));
    // The update reaches the panel by way of the shared page and its controller, and adds exactly
    // one drawing to the two before.
    EXPECT_EQ(panel->previewDrawCount(), before + 3);

    panel->cancelButton()->click();
    // Lets events queued by the click run before the flags are read.
    QApplication::processEvents();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(printed);
    // The settings view went back to its document, alive.
    EXPECT_EQ(settings->parentWidget(), nullptr);
}
