// Pembrill started on the project files named on the command line (a ".fcp" name is served by the editor double
// from the xmeml file of the same base name beside it), then the print panel of its media report with the
// document's report settings.
// "--screenshot <folder>" saves window.png (the media tab), effects.png, markers.png, print.png, preset.png and
// fields.png (the two sheets of the markers view) of the screen there and quits.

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

void saveScreen(const QString &path)
{
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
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
        args.remove(at, 2);
    }
    const std::shared_ptr<TWFinalCutProDouble> editor = TWFinalCutProDouble::install();
    QStringList files;
    for (const QString &arg : std::as_const(args)) {
        const QFileInfo info(arg);
        if (info.suffix() == QLatin1String("fcp")) {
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

    auto *document = qobject_cast<pembrill::MyDocument *>(
        platform::DocumentController::sharedDocumentController().documents().value(0));
    if (!document)
        return QApplication::exec();
    document->waitForThreads();
    QMainWindow *window = document->mainWindow();
    window->move(30, 30);

    // The document's own print: the report of the table on show with its settings tab.
    auto print = [document] { document->printDocument(); };
    if (shots.isEmpty()) {
        QTimer::singleShot(0, print);
        return QApplication::exec();
    }
    QDir().mkpath(shots);
    platform::PrintOperation::setPresentationObserverForTesting([&](platform::PrintDialog &dialog) {
        dialog.tabView()->setCurrentIndex(dialog.tabView()->count() - 1);
        dialog.move(80, 60);
        QTimer::singleShot(900, [&dialog, shots, document] {
            saveScreen(shots + QStringLiteral("/print.png"));
            dialog.reject();
            // Then the two sheets of the markers view.
            QTimer::singleShot(300, [shots, document] {
                document->toolbarMarkers();
                document->showMarkerPresetDialog();
                QTimer::singleShot(600, [shots, document] {
                    saveScreen(shots + QStringLiteral("/preset.png"));
                    document->cancelMarkerPresetDialog();
                    document->showMarkerFieldsDialog();
                    document->markerFieldAdd();
                    QTimer::singleShot(600, [shots, document] {
                        saveScreen(shots + QStringLiteral("/fields.png"));
                        document->hideMarkerFieldsDialog();
                        QTimer::singleShot(300, [shots] {
                            saveScreen(shots + QStringLiteral("/markers.png"));
                            QApplication::quit();
                        });
                    });
                });
            });
        });
    });
    QTimer::singleShot(900, [&] {
        document->toolbarMedia();
        QTimer::singleShot(400, [&] {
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
    });
    return QApplication::exec();
}
