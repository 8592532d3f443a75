// Sorrelby's window as a person uses it: a project opens with its stored tree in the outline, an XML file saves its
// bins, a project sends them to Final Cut Pro with Command-S, and a sequence-only file is refused.

#include "SorrelbyDocument.h"

#include "SorrelbyAppController.h"

#include "Alert.h"
#include "Application.h"
#include "DocumentController.h"
#include "FilePanels.h"
#include "MenuValidation.h"
#include "ProgressSheet.h"
#include "TWFinalCutProDouble.h"
#include "TWSmartBinParser.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

using namespace sorrelby;

namespace {

const char kProject[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="5"><project><name>Feature</name><children>
<clip id="c1"><uuid>C1</uuid><name>Kitchen wide</name><logginginfo><scene>Kitchen</scene></logginginfo></clip>
<clip id="c2"><uuid>C2</uuid><name>Kitchen close</name><logginginfo><scene>Kitchen</scene></logginginfo></clip>
<clip id="c3"><uuid>C3</uuid><name>Garden</name><logginginfo><scene>Garden</scene></logginginfo></clip>
</children></project></xmeml>
)";

class DocumentWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::makeTempDir(QStringLiteral("window"));
        platform::UserDefaults::standardUserDefaults().setInteger(0, AppController::kShowOpenDialogAtStartup);
        application = std::make_unique<platform::Application>(std::make_unique<AppController>());
        application->setMainMenuBuilder([](QMenuBar &bar) { AppController::buildMainMenu(bar); });
        editor = TWFinalCutProDouble::install();
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            alerts.append(alert.messageText());
            alert.buttonWithReturnCode(platform::Alert::kDefaultReturn)->click();
        });
    }
    void TearDown() override
    {
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
        QApplication::processEvents();
        platform::Alert::setPresentationObserverForTesting({});
        platform::SavePanel::setRunnerForTesting({});
        TWFinalCutProDouble::uninstall();
        application.reset();
    }

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder + QLatin1Char('/') + name;
        testsupport::writeFile(path, bytes);
        return path;
    }
    MyDocument *open(const QString &path)
    {
        if (!openProjectDocument(path))
            return nullptr;
        return qobject_cast<MyDocument *>(platform::DocumentController::sharedDocumentController().documentForURL(
            QFileInfo(path).absoluteFilePath()));
    }
    static QAction *fileItem(MyDocument *document, const QString &title)
    {
        QMainWindow *window = document->windowMain();
        QApplication::setActiveWindow(window);
        platform::MenuValidation::validateMenuBar(window);
        for (QAction *menu : window->menuBar()->actions()) {
            for (QAction *item : menu->menu()->actions()) {
                if (item->text() == title)
                    return item;
            }
        }
        return nullptr;
    }
    // The outline's rows as shown, each indented by two blanks a level.
    static QStringList rows(MyDocument *document)
    {
        platform::OutlineView *outline = document->outlineView();
        QStringList shown;
        for (const void *item : outline->visibleItems()) {
            int depth = 0;
            for (const void *up = outline->parentForItem(item); up; up = outline->parentForItem(up))
                ++depth;
            shown.append(QString(depth * 2, QLatin1Char(' '))
                         + document->objectValue(*outline, MyDocument::kNameColumn, item).toString());
        }
        return shown;
    }
    // Two range bins and a regular bin holding a smart bin of the Kitchen scene, filled from the document's clips.
    static BinItemList sampleTree(MyDocument *document)
    {
        auto selects = std::make_shared<TWRegularBin>();
        selects->setBinName(QStringLiteral("Selects"));
        auto kitchen = std::make_shared<TWSmartBin>();
        kitchen->setBinName(QStringLiteral("Kitchen"));
        kitchen->setFilterArray({std::make_shared<TWSmartBinFilter>(10, 2, QStringLiteral("Kitchen"))});
        kitchen->setChildren(TWSmartBinParser::arrayFromFilterArray(
            kitchen->filterArray(), kitchen->binName(), 0, *document->clipSource()));
        kitchen->setParent(selects);
        selects->addChild(kitchen);
        BinItemList tree;
        for (int i = 0; i < 2; ++i)
            tree.append(std::make_shared<TWBinRangeItem>(
                QStringLiteral("Reel %1").arg(i + 1), QStringLiteral("Reel [1-2]"), nullptr, 2, i));
        tree.append(selects);
        return tree;
    }

    QString folder;
    std::unique_ptr<platform::Application> application;
    std::shared_ptr<TWFinalCutProDouble> editor;
    QStringList alerts;
};

} // namespace

// A person opens a project, sends the bins with Command-S and opens the project again: the tree comes back, refilled.
TEST_F(DocumentWindowTest, AProjectSendsWithCommandSAndReopensWithItsTree)
{
    const QString path = folder + QStringLiteral("/Feature.fcp");
    editor->addProject(path, kProject);
    editor->openProject(path);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(rows(document).isEmpty());
    ASSERT_NE(document->btnSendToFCP(), nullptr);
    document->setDataArray(sampleTree(document));
    document->updateChangeCount(platform::ChangeType::Done);
    const QStringList tree{"Reel 1", "Reel 2", "Selects", "  Kitchen", "    Kitchen wide", "    Kitchen close"};
    EXPECT_EQ(rows(document), tree);

    EXPECT_FALSE(fileItem(document, QStringLiteral("Save"))->isVisible());
    EXPECT_FALSE(fileItem(document, QStringLiteral("Revert to Saved"))->isVisible());
    QAction *send = fileItem(document, QStringLiteral("Send to Final Cut Pro"));
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->isVisible());
    EXPECT_EQ(send->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    send->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !document->isBusy(); }, 20000));
    document->waitForWorker();
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_FALSE(document->windowProgress()->isVisible());
    ASSERT_EQ(editor->requests(QStringLiteral("iXML")).size(), 1);
    platform::DocumentController::sharedDocumentController().closeAllDocuments();
    QApplication::processEvents();

    MyDocument *again = open(path);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(rows(again),
              (QStringList{"Reel 1", "Reel 2", "Selects", "  Kitchen", "    Kitchen wide", "    Kitchen close"}));
}

// A send that Final Cut Pro does not take is told, and the document keeps its changes for another try.
TEST_F(DocumentWindowTest, AFailedSendIsToldAndKeepsTheChanges)
{
    const QString path = folder + QStringLiteral("/Feature.fcp");
    editor->addProject(path, kProject);
    editor->openProject(path);
    editor->setFailure(QStringLiteral("iXML"), -1708);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    document->setDataArray(sampleTree(document));
    document->updateChangeCount(platform::ChangeType::Done);
    QTest::mouseClick(document->windowMain()->findChild<QToolBar *>()->widgetForAction(document->btnSendToFCP()),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 20000));
    document->waitForWorker();
    EXPECT_EQ(alerts, QStringList{SorrelbyProject::kSendFailedMessage});
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(QFileInfo::exists(SorrelbyProject::settingsPathForProject(path)));
}

// An XML file saves its bins with Save (Command-S); no Send shows.
TEST_F(DocumentWindowTest, AnXMLFileSavesItsBins)
{
    const QString path = write(QStringLiteral("Feature.xml"), kProject);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    EXPECT_FALSE(document->btnSendToFCP()->isVisible());
    document->setDataArray(sampleTree(document));
    document->updateChangeCount(platform::ChangeType::Done);
    EXPECT_FALSE(fileItem(document, QStringLiteral("Send to Final Cut Pro"))->isVisible());
    QAction *save = fileItem(document, QStringLiteral("Save"));
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isVisible());
    EXPECT_EQ(save->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    save->trigger();
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_TRUE(alerts.isEmpty());
    const testsupport::ProcessResult names
        = testsupport::run(QStringLiteral("xmllint"),
                           {QStringLiteral("--xpath"),
                            QStringLiteral("//bin[name='Selects']/children/bin/children/clip/name/text()"),
                            path});
    EXPECT_EQ(names.standardOutput.trimmed(), "Kitchen wide\nKitchen close");
}

// A file exported from a single sequence is refused with the reason.
TEST_F(DocumentWindowTest, ASequenceFileIsRefused)
{
    const QString path
        = write(QStringLiteral("Cut.xml"),
                "<?xml version=\"1.0\"?><xmeml version=\"4\"><sequence><name>Cut</name></sequence></xmeml>");
    EXPECT_EQ(open(path), nullptr);
    EXPECT_EQ(alerts, QStringList{SorrelbyProject::kIncompatibleMessage});
    EXPECT_TRUE(platform::DocumentController::sharedDocumentController().documents().isEmpty());
}

// Started with a file, the program shows it and no panel; started plainly it shows the panel (files chosen there
// open in order, one that fails does not stop the others), or with "showOpenDialogAtStartup" 0 nothing at all.
TEST_F(DocumentWindowTest, TheProgramStartsWithAFileThePanelOrNothing)
{
    const QString good = write(QStringLiteral("Feature.xml"), kProject);
    const QString sequence = write(QStringLiteral("Cut.xml"), "<?xml version=\"1.0\"?><xmeml><sequence/></xmeml>");
    int panels = 0;
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        ++panels;
        EXPECT_EQ(panel.allowedFileTypes(), AppController::kOpenFileTypes);
        EXPECT_EQ(panel.message(), AppController::kOpenPanelMessage);
        panel.setChosenPathsForTesting({sequence, good});
        return int(platform::SavePanel::kOKButton);
    });
    platform::UserDefaults::standardUserDefaults().setInteger(1, AppController::kShowOpenDialogAtStartup);
    application->launch({good});
    EXPECT_EQ(panels, 0);
    auto *controller = dynamic_cast<AppController *>(application->delegate());
    ASSERT_NE(controller, nullptr);
    EXPECT_FALSE(controller->showOpenDialog());
    platform::DocumentController &documents = platform::DocumentController::sharedDocumentController();
    ASSERT_EQ(documents.documents().size(), 1);
    documents.closeAllDocuments();
    QApplication::processEvents();

    // Started plainly.
    application.reset();
    application = std::make_unique<platform::Application>(std::make_unique<AppController>());
    application->launch({});
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(alerts, QStringList{SorrelbyProject::kIncompatibleMessage});
    ASSERT_EQ(documents.documents().size(), 1);
    EXPECT_EQ(documents.documents().first()->fileURL(), good);
    documents.closeAllDocuments();
    QApplication::processEvents();

    platform::UserDefaults::standardUserDefaults().setInteger(0, AppController::kShowOpenDialogAtStartup);
    application.reset();
    application = std::make_unique<platform::Application>(std::make_unique<AppController>());
    application->launch({});
    EXPECT_EQ(panels, 1);
    EXPECT_TRUE(documents.documents().isEmpty());
    // With no document the menus are an XML file's: Save with Command-S, no Send.
    platform::MenuItem send;
    send.action = QStringLiteral("sendToFCP");
    EXPECT_FALSE(application->delegate()->validateMenuItem(send));
    EXPECT_TRUE(send.hidden);
    platform::MenuItem save;
    save.action = QStringLiteral("saveDocument");
    application->delegate()->validateMenuItem(save);
    EXPECT_FALSE(save.hidden);
    EXPECT_EQ(save.keyEquivalent, QKeySequence(QStringLiteral("Ctrl+S")));
}
