/*
 * Opens, edits, saves, reverts and closes a small plain-text document through the shared document
 * controller, using real files in a temporary directory. The fixture registers the document kind
 * with a factory; opening a path makes the document read its text, and the form in its window is
 * then filled from that text. Questions are answered by an observer that clicks a chosen button,
 * and save panels by a runner that supplies a path. Controller, observer and runner outlive a
 * single test, so setup clears the registered kinds and teardown removes the hooks before closing
 * what is still open.
 */
#include "Alert.h"
#include "Application.h"
#include "Document.h"
#include "DocumentController.h"
#include "FilePanels.h"
#include "TestSupport.h"
#include "WindowController.h"
#include "ui_NoteWindow.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A plain-text document: the text lives in the document, the window shows it.
class NoteDocument : public platform::Document
{
public:
    // The text is replaced only once the file is open, so a failed read leaves it as it was. The
    // error is written without a null check, so the caller must pass a valid string. The editor is
    // not touched here; windowControllerDidLoadNib copies the text into it.
    bool readFromURL(const QString &path, const QString &, QString *error) override
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("unreadable");
            return false;
        }
        text = QString::fromUtf8(file.readAll());
        return true;
    }
    bool writeToURL(const QString &path, const QString &, platform::SaveOperation operation, QString *) override
    {
        // Noted before the write, so an attempt that fails is listed too.
        operations << operation;
        return testsupport::writeFile(path, text.toUtf8());
    }
    // The window comes from a Designer form.
    void setupWindow(QMainWindow &window) override
    {
        // The window owns the contents as its child. The form holds plain pointers to the widgets
        // inside, which are good only while that window lives.
        auto *contents = new QWidget(&window);
        form.setupUi(contents);
        window.setCentralWidget(contents);
    }
    // Needs setupWindow to have run, because noteText points to nothing usable until setupUi has
    // created the widgets.
    void windowControllerDidLoadNib(platform::WindowController &) override { form.noteText->setPlainText(text); }
    bool validateMenuItem(platform::MenuItem &item) override
    {
        // The answer travels back in the item: validateMenu carries title and hidden over to the
        // QAction. Empty text hides the item although the result is still true.
        if (item.action == QLatin1String("exportNotes")) {
            item.title = isDocumentEdited() ? QStringLiteral("Export Edited Notes") : QStringLiteral("Export Notes");
            item.hidden = text.isEmpty();
            return true;
        }
        // Any other action, such as revertDocumentToSaved, is left to the base class.
        return platform::Document::validateMenuItem(item);
    }
    void edit(const QString &newText)
    {
        // Only the document's text changes, not the editor's. The change is counted even if the
        // new text equals the old.
        text = newText;
        updateChangeCount(platform::ChangeType::Done);
    }
    NoteDocument()
    {
        // An empty handler is enough, since the tests validate this item but never trigger it.
        addAction(QStringLiteral("exportNotes"), [] {});
    }

    QString text;
    QList<platform::SaveOperation> operations;
    Ui::NoteWindow form;
};

class DocumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
        // The controller is shared by all tests, so a kind registered by an earlier one, such as
        // "Movies", would otherwise still be known here.
        controller.removeAllDocumentTypes();
        // "TXT" is in capitals on purpose of the checks below: "b.Txt" must match it, and the save
        // panel must list it as "txt".
        controller.registerDocumentType({QStringLiteral("Notes"), {QStringLiteral("TXT"), QStringLiteral("note")}, [] {
                                             return std::make_unique<NoteDocument>();
                                         }});
        dir = testsupport::makeTempDir(QStringLiteral("docs"));
        path = dir + QStringLiteral("/first.txt");
        testsupport::writeFile(path, "saved text");
    }
    void TearDown() override
    {
        // The hooks hold references to the fixture and to locals of the test body. They go first,
        // so that nothing shown while the documents close can call into objects that no longer
        // exist.
        platform::Alert::setPresentationObserverForTesting({});
        platform::SavePanel::setRunnerForTesting({});
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
        // No event loop runs between tests, so objects handed to deleteLater would linger into the
        // next one without this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The next questions are answered with these buttons, in order; the alerts' messages are kept.
    void answer(QList<int> codes)
    {
        // Shared, because the observer outlives this call and takes codes off the list as
        // questions arrive. Each call starts a new list, while asked and sheetParents keep growing
        // through the test.
        auto waiting = std::make_shared<QList<int>>(codes);
        platform::Alert::setPresentationObserverForTesting([this, waiting](platform::Alert &alert) {
            asked << alert.messageText();
            sheetParents << alert.sheetParent();
            // With no codes left, 1 is used, so an unexpected question is still answered rather
            // than blocking the test; the count in asked then shows it.
            const int code = waiting->isEmpty() ? 1 : waiting->takeFirst();
            QPointer<QAbstractButton> button = alert.buttonWithReturnCode(code);
            // The click waits for the event loop, so the observer returns and the alert can go on
            // presenting itself first. The QPointer turns null if the button is destroyed within
            // those 10 ms.
            QTimer::singleShot(10, [button] {
                if (button)
                    QTest::mouseClick(button, Qt::LeftButton);
            });
        });
    }
    NoteDocument *open()
    {
        QString error;
        // Null when the open fails or yields another class. ASSERT_TRUE cannot be used in a
        // function that returns a value, so each caller asserts the result itself.
        auto *document = dynamic_cast<NoteDocument *>(
            platform::DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(path, true, &error));
        EXPECT_TRUE(document) << error.toStdString();
        return document;
    }

    QString dir;
    QString path;
    QStringList asked;
    // Kept for comparing addresses only; a window may be gone by the time its pointer is looked
    // at.
    QList<QWidget *> sheetParents;
};

TEST_F(DocumentTest, KindsFollowTheExtensionWhateverItsCase)
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    EXPECT_EQ(controller.typeForContentsOfURL(QStringLiteral("/a/b.Txt")), QStringLiteral("Notes"));
    EXPECT_EQ(controller.typeForContentsOfURL(QStringLiteral("/a/b.note")), QStringLiteral("Notes"));
    EXPECT_EQ(controller.typeForContentsOfURL(QStringLiteral("/a/b.mov")), QString());
    QString error;
    EXPECT_EQ(controller.openDocumentWithContentsOfURL(dir + QStringLiteral("/missing.txt"), true, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
}

// Every open the person asked for that fails says so: the document error alert with the reason.
TEST_F(DocumentTest, AFailedOpenShowsTheDocumentErrorAlert)
{
    platform::ApplicationDelegate delegate;
    QStringList informative;
    // Set here instead of through answer() because the informative text is needed as well.
    platform::Alert::setPresentationObserverForTesting([&](platform::Alert &alert) {
        asked << alert.messageText();
        informative << alert.informativeText();
        QPointer<QAbstractButton> button = alert.buttonWithReturnCode(platform::Alert::kDefaultReturn);
        QTimer::singleShot(10, [button] {
            if (button)
                QTest::mouseClick(button, Qt::LeftButton);
        });
    });
    const QString unreadable = dir + QStringLiteral("/locked.txt");
    testsupport::writeFile(unreadable, "x");
    // The file exists and its kind is known, but it cannot be read, so the failure comes from
    // readFromURL and not from the lookup.
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    const QString unknown = dir + QStringLiteral("/clip.xyz");
    testsupport::writeFile(unknown, "x");
    const bool root = ::geteuid() == 0; // root reads any file
    for (const QString &file : {dir + QStringLiteral("/missing.txt"), unknown, unreadable}) {
        if (root && file == unreadable)
            continue;
        EXPECT_FALSE(delegate.openFile(file));
        ASSERT_FALSE(asked.isEmpty()) << file.toStdString();
        EXPECT_EQ(asked.last(),
                  QStringLiteral("The document “%1” could not be opened.").arg(QFileInfo(file).fileName()));
        EXPECT_FALSE(informative.last().isEmpty());
        // The reason must add something and not repeat the headline.
        EXPECT_FALSE(informative.last().contains(QStringLiteral("could not be opened")));
    }
    EXPECT_EQ(asked.size(), root ? 2 : 3);
    EXPECT_TRUE(platform::DocumentController::sharedDocumentController().documents().isEmpty());
}

// Files without an extension are known by the HFS type in their Finder information.
TEST_F(DocumentTest, KindsFollowTheHFSTypeOfAFileWithoutExtension)
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    // The inner quotes set an HFS type apart from an extension. The factory can return null
    // because only the lookup is tested and no movie is opened.
    controller.registerDocumentType(
        {QStringLiteral("Movies"), {QStringLiteral("mov"), QStringLiteral("'MooV'")}, [] { return nullptr; }});
    const QString typed = dir + QStringLiteral("/Typed Movie");
    const QString plain = dir + QStringLiteral("/Plain");
    testsupport::writeFile(typed, "x");
    testsupport::writeFile(plain, "x");
    // The type is the first four bytes, here MooV, followed by the creator; the bytes not listed
    // are zero.
    char info[32] = {'M', 'o', 'o', 'V', 'T', 'V', 'O', 'D'};
    if (::setxattr(QFile::encodeName(typed).constData(), "user.com.apple.FinderInfo", info, sizeof info, 0) != 0)
        GTEST_SKIP() << "the file system keeps no user attributes";
    EXPECT_EQ(controller.typeForContentsOfURL(typed), QStringLiteral("Movies"));
    EXPECT_EQ(controller.typeForContentsOfURL(plain), QString());
    // This file was never created, so the extension alone decides.
    EXPECT_EQ(controller.typeForContentsOfURL(dir + QStringLiteral("/clip.MOV")), QStringLiteral("Movies"));
}

TEST_F(DocumentTest, ChangedSavedRevertedAndAskedToClose)
{
    NoteDocument *document = open();
    ASSERT_TRUE(document);
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    EXPECT_EQ(controller.documents(), QList<platform::Document *>{document});
    EXPECT_EQ(controller.openDocumentWithContentsOfURL(path, true, nullptr), document); // already open
    EXPECT_EQ(document->text, QStringLiteral("saved text"));
    EXPECT_EQ(document->displayName(), QStringLiteral("first.txt"));
    QWidget *window = document->windowForSheet();
    ASSERT_TRUE(window);
    EXPECT_EQ(document->form.noteText->toPlainText(), QStringLiteral("saved text"));
    // Qt shows its modified mark at the "[*]" placeholder; windowTitle() returns the title with
    // the placeholder still in it.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("first.txt[*]"));

    // Changed: the change count and the window's edited mark follow.
    document->edit(QStringLiteral("changed once"));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(window->isWindowModified());

    // Saved: the file holds the new text and the document counts as unchanged.
    EXPECT_TRUE(document->saveDocument());
    EXPECT_EQ(testsupport::readFile(path), QByteArray("changed once"));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_EQ(document->operations, QList<platform::SaveOperation>{platform::SaveOperation::Save});

    // Reverted: the question is asked on the window; "Revert" reads the file again.
    document->edit(QStringLiteral("changed twice"));
    answer({platform::Alert::kDefaultReturn});
    EXPECT_TRUE(document->revertDocumentToSaved());
    EXPECT_EQ(document->text, QStringLiteral("changed once"));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(sheetParents.last(), window);

    // Asked to close with changes: Cancel keeps it, Don't Save lets it go unsaved, Save writes first.
    document->edit(QStringLiteral("unsaved"));
    answer({platform::Alert::kAlternateReturn, platform::Alert::kOtherReturn, platform::Alert::kDefaultReturn});
    EXPECT_FALSE(document->canClose());
    // Don't Save allows the close but leaves the document edited, which is why the next canClose()
    // asks again.
    EXPECT_TRUE(document->canClose());
    EXPECT_EQ(testsupport::readFile(path), QByteArray("changed once"));
    EXPECT_TRUE(document->canClose());
    EXPECT_EQ(testsupport::readFile(path), QByteArray("unsaved"));
    EXPECT_FALSE(document->isDocumentEdited());
    // One question for the revert and three for closing, so index 1 is the first closing question.
    ASSERT_EQ(asked.size(), 4);
    EXPECT_TRUE(
        asked.at(1).startsWith(QStringLiteral("Do you want to save the changes made to the document “first.txt”")));

    document->close();
    EXPECT_TRUE(controller.documents().isEmpty());
}

TEST_F(DocumentTest, ClosingTheWindowAsksAndCancelKeepsItOpen)
{
    NoteDocument *document = open();
    ASSERT_TRUE(document);
    QWidget *window = document->windowForSheet();
    document->edit(QStringLiteral("unsaved"));
    answer({platform::Alert::kAlternateReturn});
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    answer({platform::Alert::kOtherReturn});
    EXPECT_TRUE(window->close());
    // Lets any work the close has posted finish before the list is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(platform::DocumentController::sharedDocumentController().documents().isEmpty());
}

TEST_F(DocumentTest, SaveAsTakesTheNewFileAndSaveToDoesNot)
{
    NoteDocument *document = open();
    ASSERT_TRUE(document);
    document->edit(QStringLiteral("copy me"));
    // Without an extension, so the first allowed one is added: "copy" becomes "copy.txt".
    const QString saveTo = dir + QStringLiteral("/copy");
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        EXPECT_EQ(panel.allowedExtensions(), (QStringList{QStringLiteral("txt"), QStringLiteral("note")}));
        panel.setChosenPathsForTesting({saveTo});
        return platform::SavePanel::kOKButton;
    });
    EXPECT_TRUE(document->saveDocumentTo());
    EXPECT_EQ(testsupport::readFile(saveTo + QStringLiteral(".txt")), QByteArray("copy me")); // extension added
    EXPECT_EQ(document->fileURL(), path);
    EXPECT_TRUE(document->isDocumentEdited());

    // Already ends in an allowed extension, so the name is kept as chosen.
    const QString saveAs = dir + QStringLiteral("/renamed.note");
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        panel.setChosenPathsForTesting({saveAs});
        return platform::SavePanel::kOKButton;
    });
    EXPECT_TRUE(document->saveDocumentAs());
    EXPECT_EQ(document->fileURL(), saveAs);
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(document->displayName(), QStringLiteral("renamed.note"));

    platform::SavePanel::setRunnerForTesting([](platform::SavePanel &) { return platform::SavePanel::kCancelButton; });
    document->edit(QStringLiteral("more"));
    EXPECT_FALSE(document->saveDocumentAs());
    EXPECT_TRUE(document->isDocumentEdited());
}

TEST_F(DocumentTest, MenuItemsAreValidatedForTheFrontDocument)
{
    QStringList steps;
    // Destroyed at the end of the body, before TearDown closes the document.
    platform::Application app(std::make_unique<platform::ApplicationDelegate>());
    NoteDocument *document = open();
    ASSERT_TRUE(document);
    QMenu menu;
    QAction *revert
        = platform::Application::addMenuItem(&menu, QStringLiteral("Revert"), QStringLiteral("revertDocumentToSaved"));
    QAction *exportItem
        = platform::Application::addMenuItem(&menu, QStringLiteral("Export"), QStringLiteral("exportNotes"));
    QAction *unknown
        = platform::Application::addMenuItem(&menu, QStringLiteral("Nothing"), QStringLiteral("noSuchAction"));

    platform::Application::validateMenu(&menu);
    EXPECT_FALSE(revert->isEnabled()); // nothing to revert
    EXPECT_EQ(exportItem->text(), QStringLiteral("Export Notes"));
    EXPECT_TRUE(exportItem->isVisible());
    EXPECT_FALSE(unknown->isEnabled()); // no responder answers it

    document->edit(QStringLiteral("new"));
    platform::Application::validateMenu(&menu);
    EXPECT_TRUE(revert->isEnabled());
    EXPECT_EQ(exportItem->text(), QStringLiteral("Export Edited Notes"));

    // Edited but empty: the title would still say edited, yet the empty text hides the item.
    document->edit(QString());
    platform::Application::validateMenu(&menu);
    EXPECT_FALSE(exportItem->isVisible());

    // The action reaches the front document.
    answer({platform::Alert::kDefaultReturn});
    // Nothing was saved in this test, so the revert, once confirmed, brings back the text written
    // by SetUp.
    revert->trigger();
    EXPECT_EQ(document->text, QStringLiteral("saved text"));
}

} // namespace
