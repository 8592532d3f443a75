// Sorrelby's document window on the files named on the command line, with the editor double standing in for Final
// Cut Pro 7: a ".fcp" name is a project the double holds, read from the xmeml file of the same base name beside it
// the first time and kept in the ".fcp" file itself (with the bins it was sent) when the demo ends.
// Each document shows the bin tree last sent for it; Send (toolbar, File menu, Command-S) imports the bins into the
// double's project and stores the tree, Save writes an XML file's bins into it.
//
// "--sample-bins" gives a document that has no stored tree a few bins to try: a bin range "Reel [1-3]", a smart
// range by scene and a regular bin "Selects" holding a smart bin of the clips whose scene contains "kitchen".
// "--screenshot <folder>" saves window.png (the first document's tree), then sends a project (progress.png while
// sending, sent.png after) or saves an XML file (saved.png), and quits; a refused file gives refused.png.
// "--sheets" with "--screenshot" pictures the three creation sheets instead.

#include "Alert.h"
#include "Application.h"
#include "DocumentController.h"
#include "SorrelbyDocument.h"
#include "TWBinRangeParser.h"
#include "TWFinalCutProDouble.h"
#include "TWSmartBinParser.h"
#include "TWSmartRangeParser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

namespace {

using namespace sorrelby;

void saveScreen(const QString &path)
{
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
}

class DemoDelegate : public platform::ApplicationDelegate
{
public:
    DemoDelegate()
    {
        registerDocumentTypes();
        addAction(QStringLiteral("terminate"), [] {
            if (platform::Application *app = platform::Application::sharedApplication())
                app->terminate();
        });
    }
    void awakeFromNib() override
    {
        if (platform::Application *app = platform::Application::sharedApplication())
            app->setMainMenuBuilder([](QMenuBar &bar) {
                using platform::Application;
                QMenu *program = bar.addMenu(QStringLiteral("Sorrelby"));
                Application::addMenuItem(
                    program, QStringLiteral("Quit Sorrelby"), QStringLiteral("terminate"), QKeySequence::Quit);
                QMenu *file = bar.addMenu(QStringLiteral("File"));
                Application::addMenuItem(
                    file, QStringLiteral("Close"), QStringLiteral("performClose"), QKeySequence::Close);
                Application::addMenuItem(
                    file, QStringLiteral("Save"), QStringLiteral("saveDocument"), QKeySequence::Save);
                Application::addMenuItem(
                    file, QStringLiteral("Save As..."), QStringLiteral("saveDocumentAs"), QKeySequence::SaveAs);
                Application::addMenuItem(
                    file, QStringLiteral("Revert to Saved"), QStringLiteral("revertDocumentToSaved"));
                Application::addMenuItem(file, QStringLiteral("Send to Final Cut Pro"), QStringLiteral("sendToFCP"));
            });
    }
    bool openFile(const QString &path) override { return openProjectDocument(path); }
    bool applicationShouldOpenUntitledFile() override { return false; }
};

void addSampleBins(MyDocument &document)
{
    const std::shared_ptr<ClipSource> clips = document.clipSource();
    BinItemList tree;
    const QStringList reels = TWBinRangeParser::arrayFromExpression(QStringLiteral("Reel [1-3]"));
    for (int i = 0; i < reels.size(); ++i)
        tree.append(
            std::make_shared<TWBinRangeItem>(reels.at(i), QStringLiteral("Reel [1-3]"), nullptr, reels.size(), i));
    for (const std::shared_ptr<TWSmartRangeItem> &group : TWSmartRangeParser::arrayForCriteria(7, *clips))
        tree.append(group);
    auto selects = std::make_shared<TWRegularBin>();
    selects->setBinName(QStringLiteral("Selects"));
    std::shared_ptr<TWSmartBin> kitchen = TWSmartBinParser::binFromFilterArray(
        {std::make_shared<TWSmartBinFilter>(10, 0, QStringLiteral("kitchen"))}, QStringLiteral("Kitchen"), 0, *clips);
    kitchen->setParent(selects);
    selects->addChild(kitchen);
    tree.append(selects);
    document.setDataArray(tree);
    document.updateChangeCount(platform::ChangeType::Done);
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
    const bool sampleBins = args.removeAll(QStringLiteral("--sample-bins")) > 0;
    const bool sheets = args.removeAll(QStringLiteral("--sheets")) > 0;
    const std::shared_ptr<TWFinalCutProDouble> editor = TWFinalCutProDouble::install();
    editor->setDelay(QStringLiteral("iXML"), std::chrono::milliseconds(1500));
    QStringList files;
    QStringList projects;
    for (const QString &arg : std::as_const(args)) {
        const QFileInfo info(arg);
        if (info.suffix().toLower() == QLatin1String("fcp")) {
            QFile xmeml(info.exists() ? info.absoluteFilePath()
                                      : info.absolutePath() + QLatin1Char('/') + info.completeBaseName()
                                            + QStringLiteral(".xml"));
            if (xmeml.open(QIODevice::ReadOnly)) {
                editor->addProject(info.absoluteFilePath(), xmeml.readAll());
                editor->openProject(info.absoluteFilePath());
                projects.append(info.absoluteFilePath());
            }
        }
        files.append(info.absoluteFilePath());
    }

    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        // An alert (a refused file, a failed send) is pictured, answered, and ends the demo.
        platform::Alert::setPresentationObserverForTesting([shots](platform::Alert &alert) {
            QPointer<QAbstractButton> ok = alert.buttonWithReturnCode(platform::Alert::kDefaultReturn);
            QTimer::singleShot(600, [shots, ok] {
                saveScreen(shots + QStringLiteral("/refused.png"));
                if (ok)
                    ok->click();
                QTimer::singleShot(300, [] { QApplication::quit(); });
            });
        });
    }
    // The editor keeps what it was sent, as Final Cut Pro keeps it in the project.
    QObject::connect(&qtApplication, &QApplication::aboutToQuit, [editor, projects] {
        for (const QString &project : projects) {
            QFile file(project);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(editor->projectXML(project));
        }
    });
    platform::Application application(std::make_unique<DemoDelegate>());
    application.launch(files);
    QObject::connect(&application, &platform::Application::terminated, &qtApplication, &QApplication::quit);
    auto *document
        = qobject_cast<MyDocument *>(platform::DocumentController::sharedDocumentController().documents().value(0));
    if (document && sampleBins && document->dataArray().isEmpty())
        addSampleBins(*document);
    if (shots.isEmpty() || !document)
        return QApplication::exec();

    document->windowMain()->move(30, 30);
    if (sheets) {
        // Each creation sheet in turn: range.png, smartbin.png (two filter rows), smartrange.png (by file extension).
        QTimer::singleShot(600, [document] { document->binRangeClick(); });
        QTimer::singleShot(1200, [shots, document] {
            saveScreen(shots + QStringLiteral("/range.png"));
            document->cancelCreateRange();
            document->smartBinClick();
            document->smartBinAddItem();
        });
        QTimer::singleShot(2000, [shots, document] {
            saveScreen(shots + QStringLiteral("/smartbin.png"));
            document->cancelCreateSmartBin();
            document->smartRangeClick();
        });
        QTimer::singleShot(3200, [shots, document] {
            saveScreen(shots + QStringLiteral("/smartrange.png"));
            document->cancelCreateSmartRange();
            QApplication::quit();
        });
        return QApplication::exec();
    }
    QTimer::singleShot(800, [shots, document] {
        saveScreen(shots + QStringLiteral("/window.png"));
        if (document->isFCPProject()) {
            document->sendToFCP();
            QTimer::singleShot(700, [shots] { saveScreen(shots + QStringLiteral("/progress.png")); });
            QTimer::singleShot(2600, [shots] {
                saveScreen(shots + QStringLiteral("/sent.png"));
                QApplication::quit();
            });
        } else {
            document->saveDocument();
            QTimer::singleShot(500, [shots] {
                saveScreen(shots + QStringLiteral("/saved.png"));
                QApplication::quit();
            });
        }
    });
    return QApplication::exec();
}
