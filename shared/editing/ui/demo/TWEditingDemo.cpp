// Final Cut Pro 7 stood in for by the editor double: each xmeml file named on the command line becomes a project
// open in the "editor", the project picker lists them, and each project chosen opens as a document that loads the
// project's XML over the editor's events and lists its sequences and clips.
// "--screenshot <folder>" saves picker.png, alert.png (when a project fails to open) and documents.png of the screen
// there and quits.

#include "Alert.h"
#include "Bundle.h"
#include "Document.h"
#include "DocumentController.h"
#include "TWFCPProjectController.h"
#include "TWFCPProjectLoader.h"
#include "TWFinalCutProDouble.h"
#include "TWXMLParser.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Holds one editor project as a document. setupWindow reads the same m_project that readFromURL
// fills, so the XML has to be loaded before the window is set up.
class ProjectDocument : public platform::Document
{
public:
    bool readFromURL(const QString &path, const QString &, QString *error) override
    {
        // The path is handed to the controller, which asks the editor for the XML. On failure the
        // text goes straight through the error pointer, so the caller must pass a valid one.
        if (!m_project.loadXMLFromFCP(path)) {
            *error = QStringLiteral("Final Cut Pro did not give the project's XML.");
            return false;
        }
        return true;
    }
    void setupWindow(QMainWindow &window) override
    {
        auto *list = new QListWidget(&window);
        // The XPath union finds both elements at any depth, so a clip nested inside a sequence
        // gets a row of its own. The name must match exactly, so a "clipitem" is not listed.
        for (const platform::XMLNode &item : m_project.nodesForQuery(QStringLiteral("//sequence | //clip"))) {
            const QString name = TWXMLParser::nameForNode(item);
            list->addItem(QStringLiteral("%1  %2").arg(
                item.name() == QLatin1String("sequence") ? QStringLiteral("Sequence") : QStringLiteral("Clip"), name));
        }
        window.setCentralWidget(list);
        window.resize(420, 260);
    }

private:
    TWFCPProjectController m_project;
};

void saveScreen(const QString &path)
{
    // Window id 0 stands for the whole screen, so every window visible there is in the picture,
    // not just this program's front one.
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (const QString icon = platform::Bundle::mainBundle().iconPath(); !icon.isEmpty())
        QApplication::setWindowIcon(QIcon(icon));
    QStringList args = QApplication::arguments().mid(1);
    QString shots;
    const qsizetype at = args.indexOf(QStringLiteral("--screenshot"));
    // The option counts only when a folder follows it. With {a.xml, --screenshot, out}, at is 1
    // and 2 < 3 holds, so shots becomes "out" and {a.xml} remains.
    if (at >= 0 && at + 1 < args.size()) {
        shots = args.at(at + 1);
        args.remove(at, 2);
    }

    const std::shared_ptr<TWFinalCutProDouble> editor = TWFinalCutProDouble::install();
    QTemporaryDir projects;
    // The projects are put into the editor before the picker is shown, so that it has them to
    // list. A file that cannot be opened is skipped.
    for (const QString &xmeml : std::as_const(args)) {
        QFile file(xmeml);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString path = projects.filePath(QFileInfo(xmeml).completeBaseName() + QStringLiteral(".fcp"));
        editor->addProject(path, file.readAll());
        editor->openProject(path);
    }

    platform::DocumentController &documents = platform::DocumentController::sharedDocumentController();
    documents.registerDocumentType({QStringLiteral("Final Cut Pro Project"), {QStringLiteral("fcp")}, [] {
                                        return std::make_unique<ProjectDocument>();
                                    }});
    TWFCPProjectLoader::showOpenDialog();
    TWFCPProjectLoader *loader = TWFCPProjectLoader::currentLoader();
    loader->windowOpenDialog()->move(40, 40);
    if (shots.isEmpty())
        return QApplication::exec();

    QDir().mkpath(shots);
    QList<int> all;
    for (int row = 0; row < loader->projectArray().size(); ++row)
        all.append(row);
    loader->tableView()->selectRowIndexes(all, false);
    // The click is delayed half a second so that the alert is drawn before its picture is taken.
    // Several failing projects write the same file, so the last alert remains.
    platform::Alert::setPresentationObserverForTesting([&](platform::Alert &alert) {
        QTimer::singleShot(500, [&, button = alert.buttonWithReturnCode(platform::Alert::kDefaultReturn)] {
            saveScreen(shots + QStringLiteral("/alert.png"));
            button->click();
        });
    });
    // The timers fire inside the exec() call at the end. The windows are spread right after the
    // click, so this counts on the chosen documents being open by then.
    QTimer::singleShot(700, [&] {
        saveScreen(shots + QStringLiteral("/picker.png"));
        loader->openButton()->click();
        int offset = 0;
        for (platform::Document *document : documents.documents()) {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                // Each document's window moves 60 pixels further, (60, 80) then (120, 140), so
                // that none hides another completely.
                if (window->isVisible() && documents.documentForWindow(window) == document)
                    window->move(60 + offset, 80 + offset);
            }
            offset += 60;
        }
        QTimer::singleShot(700, [&] {
            saveScreen(shots + QStringLiteral("/documents.png"));
            QApplication::quit();
        });
    });
    return QApplication::exec();
}
