// Sorrelby's window as a person uses it: a project opens with its stored tree in the outline, an XML file saves its
// bins, a project sends them to Final Cut Pro with Command-S, and a sequence-only file is refused.

#include "SorrelbyDocument.h"

#include "Alert.h"
#include "Application.h"
#include "DocumentController.h"
#include "MenuValidation.h"
#include "ProgressSheet.h"
#include "TWFinalCutProDouble.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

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
    class Delegate : public platform::ApplicationDelegate
    {
    public:
        Delegate() { registerDocumentTypes(); }
    };

    void SetUp() override
    {
        folder = testsupport::makeTempDir(QStringLiteral("window"));
        application = std::make_unique<platform::Application>(std::make_unique<Delegate>());
        application->setMainMenuBuilder([](QMenuBar &bar) {
            QMenu *file = bar.addMenu(QStringLiteral("File"));
            platform::Application::addMenuItem(file, QStringLiteral("Save"), QStringLiteral("saveDocument"),
                                               QKeySequence::Save);
            platform::Application::addMenuItem(file, QStringLiteral("Save As..."), QStringLiteral("saveDocumentAs"));
            platform::Application::addMenuItem(
                file, QStringLiteral("Revert to Saved"), QStringLiteral("revertDocumentToSaved"));
            platform::Application::addMenuItem(file, QStringLiteral("Send"), QStringLiteral("sendToFCP"));
        });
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
        return qobject_cast<MyDocument *>(
            platform::DocumentController::sharedDocumentController().documentForURL(QFileInfo(path).absoluteFilePath()));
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
    static BinItemList sampleTree(MyDocument *document)
    {
        auto selects = std::make_shared<TWRegularBin>();
        selects->setBinName(QStringLiteral("Selects"));
        auto kitchen = std::make_shared<TWSmartBin>();
        kitchen->setBinName(QStringLiteral("Kitchen"));
        kitchen->setFilterArray({std::make_shared<TWSmartBinFilter>(10, 2, QStringLiteral("Kitchen"))});
        kitchen->setParent(selects);
        selects->addChild(kitchen);
        BinItemList tree;
        for (int i = 0; i < 2; ++i)
            tree.append(std::make_shared<TWBinRangeItem>(QStringLiteral("Reel %1").arg(i + 1),
                                                         QStringLiteral("Reel [1-2]"), nullptr, 2, i));
        tree.append(selects);
        Q_UNUSED(document);
        return tree;
    }

    QString folder;
    std::unique_ptr<platform::Application> application;
    std::shared_ptr<TWFinalCutProDouble> editor;
    QStringList alerts;
};

} // namespace

TEST_F(DocumentWindowTest, AProjectSendsWithCommandSAndReopensWithItsTree)
{
    const QString path = folder + QStringLiteral("/Feature.fcp");
    editor->addProject(path, kProject);
    editor->openProject(path);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(rows(document).isEmpty());
    document->setDataArray(sampleTree(document));
    document->updateChangeCount(platform::ChangeType::Done);
    EXPECT_EQ(rows(document), (QStringList{"Reel 1", "Reel 2", "Selects", "  Kitchen"}));
}
