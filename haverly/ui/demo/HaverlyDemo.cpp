// Haverly started on the files named on the command line, with the editor double standing in for Final Cut Pro 7:
// a ".fcp" name is a project the double holds, read from the xmeml file of the same base name beside it, so that a
// person can process a project's sequences and see them sent, opened and listed again. Each fetch of a sequence
// takes a moment, so the progress sheet can be seen.
// "--screenshot <folder>" ticks the first two sequences of the first document, processes them and saves
// window.png (the list), progress.png (the sheet while fetching) and complete.png (the closing alert), then quits.

#include "Alert.h"
#include "Application.h"
#include "DocumentController.h"
#include "HaverlyAppController.h"
#include "TWFCPDoc.h"
#include "TWFinalCutProDouble.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QScreen>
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
    editor->setDelay(QStringLiteral("gXML"), std::chrono::milliseconds(1200));
    QStringList files;
    for (const QString &arg : std::as_const(args)) {
        const QFileInfo info(arg);
        if (info.suffix().toLower() == QLatin1String("fcp")) {
            QFile xmeml(info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".xml"));
            if (xmeml.open(QIODevice::ReadOnly)) {
                editor->addProject(info.absoluteFilePath(), xmeml.readAll());
                editor->openProject(info.absoluteFilePath());
            }
        }
        files.append(info.absoluteFilePath());
    }

    platform::Application application(std::make_unique<haverly::AppController>());
    application.launch(files);
    QObject::connect(&application, &platform::Application::terminated, &qtApplication, &QApplication::quit);
    auto *document = qobject_cast<haverly::TWFCPDoc *>(
        platform::DocumentController::sharedDocumentController().documents().value(0));
    if (shots.isEmpty() || !document)
        return QApplication::exec();

    QDir().mkpath(shots);
    document->waitForThreads();
    document->mainWindow()->move(30, 30);
    QTimer::singleShot(800, [shots, document] {
        for (int row = 0; row < 2; ++row)
            document->setObjectValue(*document->sequenceTable(), 1, haverly::TWFCPDoc::kSelectedColumn, row);
        document->sequenceTable()->reloadData();
        saveScreen(shots + QStringLiteral("/window.png"));
        document->process();
        QTimer::singleShot(900, [shots] { saveScreen(shots + QStringLiteral("/progress.png")); });
    });
    // The closing alert comes once the run has sent the bin; after its picture it is answered and the demo ends.
    platform::Alert::setPresentationObserverForTesting([shots](platform::Alert &alert) {
        QPointer<QAbstractButton> ok = alert.buttonWithReturnCode(platform::Alert::kDefaultReturn);
        QTimer::singleShot(600, [shots, ok] {
            saveScreen(shots + QStringLiteral("/complete.png"));
            if (ok)
                ok->click();
            QTimer::singleShot(300, [] { QApplication::quit(); });
        });
    });
    return QApplication::exec();
}
