/*
 * Checks the project picker against an editor double: what it lists, and what Open, Cancel and
 * closing the window do. The fixture gives each test its own folder and a newly installed double,
 * empties the shared document controller and registers one document type. Each test shows the
 * picker, fetches it through currentLoader() and works its real buttons and table. The outcome is
 * read from the controller's open documents and from the recorded alert texts.
 */
#include "TWFCPProjectLoader.h"

#include "Alert.h"
#include "Document.h"
#include "DocumentController.h"
#include "TWFinalCutProDouble.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

namespace {

// A project document that reads the project file; a file whose name says "Broken" cannot be read.
class ProjectDocument : public platform::Document
{
public:
    bool readFromURL(const QString &path, const QString &, QString *error) override
    {
        // This text comes back as the second half of the recorded alert, which is how a test knows
        // that the document's own error reached the user.
        if (QFileInfo(path).fileName().contains(QLatin1String("Broken"))) {
            *error = QStringLiteral("The project file is damaged.");
            return false;
        }
        return QFileInfo::exists(path);
    }
};

class ProjectLoaderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::makeTempDir(QStringLiteral("loader"));
        editor = TWFinalCutProDouble::install();
        platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
        // The controller is shared by all tests in the process, so documents and types left by an
        // earlier one are cleared before the type is registered.
        controller.closeAllDocuments();
        controller.removeAllDocumentTypes();
        controller.registerDocumentType({QStringLiteral("Final Cut Pro Project"), {QStringLiteral("fcp")}, [] {
                                             return std::make_unique<ProjectDocument>();
                                         }});
        // Each alert is noted as "message / informative text" and answered at once with its
        // default button, so that no test waits for a user.
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            alerts.append(alert.messageText() + QStringLiteral(" / ") + alert.informativeText());
            alert.buttonWithReturnCode(platform::Alert::kDefaultReturn)->click();
        });
    }
    void TearDown() override
    {
        // The observer holds this fixture's address, so it must be gone before the fixture is
        // destroyed.
        platform::Alert::setPresentationObserverForTesting({});
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
        TWFinalCutProDouble::uninstall();
    }

    QString project(const QString &name)
    {
        const QString path = folder + QLatin1Char('/') + name;
        // The content is the same for every project, since the tests tell projects apart by path
        // alone.
        editor->addProject(path, "<xmeml version=\"5\"><project><name>P</name></project></xmeml>");
        editor->openProject(path);
        return path;
    }
    static QStringList openDocuments()
    {
        QStringList paths;
        for (const platform::Document *document : platform::DocumentController::sharedDocumentController().documents())
            paths.append(document->fileURL());
        return paths;
    }

    QString folder;
    std::shared_ptr<TWFinalCutProDouble> editor;
    QStringList alerts;
};

} // namespace

TEST_F(ProjectLoaderTest, ShowsNothingToOpenWhileTheEditorDoesNotRun)
{
    project(QStringLiteral("Show.fcp"));
    // The project is already open in the editor when it stops running, so the empty list below
    // comes from the stopped editor and not from a lack of projects.
    editor->setRunning(false);
    TWFCPProjectLoader::showOpenDialog();
    TWFCPProjectLoader *loader = TWFCPProjectLoader::currentLoader();
    ASSERT_NE(loader, nullptr);
    EXPECT_TRUE(loader->windowOpenDialog()->isVisible());
    EXPECT_EQ(loader->windowOpenDialog()->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(loader->isModalSessionRunning());
    EXPECT_TRUE(loader->projectArray().isEmpty());
    EXPECT_EQ(loader->tableView()->numberOfRows(), 0);
    EXPECT_FALSE(loader->openButton()->isEnabled());

    // Closing the window ends the session.
    loader->windowOpenDialog()->close();
    EXPECT_FALSE(loader->isModalSessionRunning());
    EXPECT_FALSE(loader->windowOpenDialog()->isVisible());
}

TEST_F(ProjectLoaderTest, OpensTheChosenProjectsInOrderPastAFailure)
{
    // The damaged project sits in row 0 and the good one in row 2, so the failure comes first and
    // must not end the loop. The accented letter checks that such a path survives the whole way.
    const QString broken = project(QStringLiteral("A Broken.fcp"));
    const QString other = project(QStringLiteral("B Other.fcp"));
    const QString good = project(QStringLiteral("C Good \u00e9.fcp"));
    TWFCPProjectLoader::showOpenDialog();
    TWFCPProjectLoader *loader = TWFCPProjectLoader::currentLoader();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->projectArray(), (QStringList{broken, other, good}));
    EXPECT_EQ(loader->tableView()->numberOfRows(), 3);
    EXPECT_EQ(loader->objectValue(*loader->tableView(), QStringLiteral("path"), 2).toString(), good);
    EXPECT_TRUE(loader->openButton()->isEnabled());

    // Open without a choice does nothing.
    loader->openButton()->click();
    EXPECT_TRUE(loader->windowOpenDialog()->isVisible());
    EXPECT_TRUE(openDocuments().isEmpty());

    // Row 1 is left out on purpose: "B Other.fcp" could be read, so its absence from the open
    // documents shows that only chosen rows are opened.
    loader->tableView()->selectRowIndexes({0, 2}, false);
    loader->openButton()->click();
    EXPECT_FALSE(loader->windowOpenDialog()->isVisible());
    EXPECT_EQ(alerts, QStringList{"Error loading project / The project file is damaged."});
    EXPECT_EQ(openDocuments(), QStringList{good});
}

TEST_F(ProjectLoaderTest, CancelClosesWithoutOpening)
{
    project(QStringLiteral("Show.fcp"));
    TWFCPProjectLoader::showOpenDialog();
    TWFCPProjectLoader *loader = TWFCPProjectLoader::currentLoader();
    loader->tableView()->selectRowIndexes({0}, false);
    QPushButton *cancel = nullptr;
    // The button is found by its label, and the assertion below stops the test before a null
    // pointer could be clicked.
    for (QPushButton *button : loader->windowOpenDialog()->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Cancel"))
            cancel = button;
    }
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_FALSE(loader->windowOpenDialog()->isVisible());
    EXPECT_FALSE(loader->isModalSessionRunning());
    EXPECT_TRUE(openDocuments().isEmpty());

    // Showing the picker again lists the projects anew.
    TWFCPProjectLoader::showOpenDialog();
    // The project is still open in the editor, so a size of 1 and not 2 shows that the list is
    // rebuilt and not added to.
    EXPECT_EQ(TWFCPProjectLoader::currentLoader()->projectArray().size(), 1);
    // Ends the modal session so that it does not last into the next test.
    TWFCPProjectLoader::currentLoader()->closeDialog();
}
