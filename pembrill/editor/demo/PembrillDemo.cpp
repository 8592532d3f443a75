// Pembrill started on the project files named on the command line (a ".fcp" name is served by the editor double
// from the xmeml file of the same base name beside it), then its print panel with the document's report settings
// on a small report of the project's sequences and clip menus.
// "--screenshot <folder>" saves window.png, effects.png, markers.png and print.png of the screen there and quits.

#include "AppController.h"
#include "Application.h"
#include "DocumentController.h"
#include "MainThread.h"
#include "MyDocument.h"
#include "PrintDialog.h"
#include "TWFinalCutProDouble.h"
#include "TWPrint.h"
#include "TWPrintViewController.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

namespace {

// Window id 0 grabs the whole screen, so a dialog over the main window is in the picture too. The
// format follows from the path's suffix.
void saveScreen(const QString &path)
{
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
}

// Builds the page as one HTML string. Names from the project are escaped, so a title such as "A <
// B" stays text instead of becoming markup.
QString reportOf(pembrill::MyDocument &document)
{
    QString html = QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
                                  "\"http://www.w3.org/TR/html4/strict.dtd\"><html><head><style>body {font: 14px "
                                  "sans-serif;} table {width:100%;} th {text-align:left;} td {padding:7px;}"
                                  "</style></head><body><h1>")
                   + QFileInfo(document.fileURL()).completeBaseName().toHtmlEscaped()
                   + QStringLiteral("</h1><h2>Sequences</h2><table><thead><th>Sequence</th><th>Clip items</th>"
                                    "</thead><tbody>");
    for (const pembrill::ProjectMenuItem &sequence : document.sequenceMenu()) {
        // Menu entries without a represented object stand for no sequence, so they get no row and
        // are not asked for clips.
        if (sequence.representedObject.isNull())
            continue;
        QStringList clips;
        for (const pembrill::ProjectMenuItem &clip : document.clipMenuForSequence(sequence.representedObject)) {
            if (!clip.representedObject.isNull())
                clips.append(clip.title.toHtmlEscaped());
        }
        // Passing both strings in one arg() call fills the two places in a single pass, so a "%2"
        // inside a sequence title is not taken for a placeholder.
        html += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>")
                    .arg(sequence.title.toHtmlEscaped(), clips.join(QStringLiteral(", ")));
    }
    return html + QStringLiteral("</tbody></table></body></html>");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication qtApplication(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    QString shots;
    const qsizetype at = args.indexOf(QStringLiteral("--screenshot"));
    if (at >= 0 && at + 1 < args.size()) {
        shots = args.at(at + 1);
        // Takes out the option and its folder together, so that neither is opened as a project
        // below.
        args.remove(at, 2);
    }
    // Has to come before launch(), because the documents opened there get their ".fcp" projects
    // from this double.
    const std::shared_ptr<TWFinalCutProDouble> editor = TWFinalCutProDouble::install();
    QStringList files;
    for (const QString &arg : std::as_const(args)) {
        const QFileInfo info(arg);
        if (info.suffix() == QLatin1String("fcp")) {
            // completeBaseName() drops only the last suffix: "Reel.1.fcp" is served from
            // "Reel.1.xml". If that cannot be read, nothing is registered with the double, but the
            // path is still passed to launch().
            QFile xmeml(info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".xml"));
            if (xmeml.open(QIODevice::ReadOnly)) {
                editor->addProject(info.absoluteFilePath(), xmeml.readAll());
                editor->openProject(info.absoluteFilePath());
            }
        }
        files.append(info.absoluteFilePath());
    }

    platform::Application application(std::make_unique<pembrill::AppController>());
    application.launch(files);
    QObject::connect(&application, &platform::Application::terminated, &qtApplication, &QApplication::quit);

    // value(0) gives null when no document was opened. The program then just runs its event loop,
    // without a print panel or screenshots.
    auto *document = qobject_cast<pembrill::MyDocument *>(
        platform::DocumentController::sharedDocumentController().documents().value(0));
    if (!document)
        return QApplication::exec();
    document->waitForThreads();
    QMainWindow *window = document->mainWindow();
    window->move(30, 30);

    auto print = [document, window] {
        // The same controller is made known to TWPrint and added to the operation as an accessory,
        // which puts the report settings into the print panel.
        TWPrint::sharedController()->setPrintViewController(document->printViewController());
        std::unique_ptr<platform::PrintOperation> operation
            = TWPrint::printOpFromHTMLString(reportOf(*document), document->displayName(), {});
        operation->addAccessoryController(document->printViewController());
        platform::PrintOperation::runOperationModalForWindow(std::move(operation), window, {});
    };
    if (shots.isEmpty()) {
        // A zero timer fires once exec() is running, so the panel opens over a live event loop.
        QTimer::singleShot(0, print);
        return QApplication::exec();
    }
    QDir().mkpath(shots);
    // Set before print() can run, since it is this observer that moves the dialog into place,
    // takes the last picture and ends the program. It shows the dialog's last tab.
    platform::PrintOperation::setPresentationObserverForTesting([&](platform::PrintDialog &dialog) {
        dialog.tabView()->setCurrentIndex(dialog.tabView()->count() - 1);
        dialog.move(80, 60);
        // The dialog is held by reference and has to live until this timer fires. The wait lets it
        // paint before the grab, and the later quit gives it time to close.
        QTimer::singleShot(900, [&dialog, shots] {
            saveScreen(shots + QStringLiteral("/print.png"));
            dialog.reject();
            QTimer::singleShot(200, [] { QApplication::quit(); });
        });
    });
    // Each step starts the next, so a view has half a second to paint before its picture: window
    // at 0.9 s, effects at about 1.4 s, markers at about 1.9 s, then the print panel. Capturing by
    // reference works because exec() below keeps main()'s variables alive throughout.
    QTimer::singleShot(900, [&] {
        saveScreen(shots + QStringLiteral("/window.png"));
        document->toolbarEffects();
        QTimer::singleShot(500, [&] {
            saveScreen(shots + QStringLiteral("/effects.png"));
            document->toolbarMarkers();
            QTimer::singleShot(500, [&] {
                saveScreen(shots + QStringLiteral("/markers.png"));
                print();
            });
        });
    });
    return QApplication::exec();
}
