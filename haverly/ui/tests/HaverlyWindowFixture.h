#pragma once

// The set-up of Haverly's window tests: the program's controller in an application object, the editor double, an
// alert observer that records and answers every alert, and helpers to open files, tick sequences and find menu
// items as the front window shows them.

#include "HaverlyAppController.h"
#include "TWFCPDoc.h"

#include "Alert.h"
#include "Application.h"
#include "DocumentController.h"
#include "MenuValidation.h"
#include "TWFinalCutProDouble.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

using haverly::TWFCPDoc;

class DocumentWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::makeTempDir(QStringLiteral("window"));
        platform::UserDefaults::standardUserDefaults().setInteger(0, haverly::AppController::kShowOpenDialogAtStartup);
        application = std::make_unique<platform::Application>(std::make_unique<haverly::AppController>());
        application->delegate()->registerDefaults();
        application->setMainMenuBuilder([](QMenuBar &bar) { haverly::AppController::buildMainMenu(bar); });
        editor = TWFinalCutProDouble::install();
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            alerts.append(alert.messageText() + QStringLiteral(" / ") + alert.informativeText());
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
    template<typename Doc = TWFCPDoc>
    Doc *open(const QString &path)
    {
        QString error;
        auto *document = qobject_cast<Doc *>(
            platform::DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(path, true, &error));
        EXPECT_NE(document, nullptr) << error.toStdString();
        if (document)
            document->waitForThreads();
        return document;
    }
    // Ticks the row's check box as a click in the table does.
    static void tick(TWFCPDoc *document, int row, bool on)
    {
        platform::TableView *table = document->sequenceTable();
        document->setObjectValue(*table, on ? 1 : 0, TWFCPDoc::kSelectedColumn, row);
        table->reloadData();
    }
    // The File menu item after the front window's menus were validated.
    static QAction *fileItem(TWFCPDoc *document, const QString &title)
    {
        return menuItem(document->mainWindow(), title);
    }
    // An item of a window's menu bar (of the File menu unless another is named) after its menus were validated
    // with the window in front.
    static QAction *menuItem(QMainWindow *window,
                             const QString &title,
                             const QString &menuTitle = QStringLiteral("File"))
    {
        QApplication::setActiveWindow(window);
        platform::MenuValidation::validateMenuBar(window);
        for (QAction *menu : window->menuBar()->actions()) {
            if (menu->text() != menuTitle)
                continue;
            for (QAction *item : menu->menu()->actions()) {
                if (item->text() == title)
                    return item;
            }
        }
        return nullptr;
    }
    static QStringList rows(TWFCPDoc *document)
    {
        QStringList titles;
        platform::TableView *table = document->sequenceTable();
        for (int row = 0; row < table->numberOfRows(); ++row)
            titles.append(document->objectValue(*table, TWFCPDoc::kSequenceColumn, row).toString());
        return titles;
    }

    QString folder;
    std::unique_ptr<platform::Application> application;
    std::shared_ptr<TWFinalCutProDouble> editor;
    QStringList alerts;
};
