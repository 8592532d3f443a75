// Tolvane's windows as a person uses them: the application rows ticked with the mouse, folders dropped and chosen in
// the folder panel, an application chosen with "Browse...", the carriers, the phone field, the reminder to set up
// mail, and the preferences window with its password and the test mail, closed while a test runs.

#include "TolvaneAppDelegate.h"

#include "Alert.h"
#include "Application.h"
#include "Bundle.h"
#include "FilePanels.h"
#include "PropertyList.h"
#include "SmtpServerDouble.h"
#include "StandardFolders.h"
#include "TWImageCheckCell.h"
#include "TWKeychain.h"
#include "TWLaunchd.h"
#include "TestSupport.h"
#include "TolvaneControl.h"
#include "TolvaneSettings.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace tolvane;

namespace {

const QString kPasswordKind = QStringLiteral("Email password");
const QString kSender = QStringLiteral("editor@example.com");

// A Tolvane bundle with the real resources, made once: the delegate finds its carriers and passphrases in it and
// the standard defaults take its identifier.
QString testBundle()
{
    static const QString bundle = [] {
        const QString path = testsupport::makeTempDir(QStringLiteral("bundle")) + QStringLiteral("/Tolvane.app");
        const QString resources = path + QStringLiteral("/Contents/Resources");
        QDir().mkpath(resources);
        for (const QString &name : {QStringLiteral("carriers.plist"), QStringLiteral("TolvanePassphrases.plist")})
            QFile::copy(QStringLiteral(TW_TOLVANE_RESOURCES_DIR "/") + name, resources + QLatin1Char('/') + name);
        const QDir images(QStringLiteral(TW_TOLVANE_RESOURCES_DIR "/images"));
        for (const QString &name : images.entryList({QStringLiteral("*.png")}))
            QFile::copy(images.filePath(name), resources + QLatin1Char('/') + name);
        platform::PropertyList::writeFile(
            QVariantMap{{QStringLiteral("CFBundleIdentifier"), QString::fromLatin1(TolvaneSettings::kDomain)},
                        {QStringLiteral("CFBundleName"), QStringLiteral("Tolvane")},
                        {QStringLiteral("CFBundleVersion"), QStringLiteral("7")}},
            path + QStringLiteral("/Contents/Info.plist"));
        platform::Bundle::setMainBundlePathForTesting(path);
        return path;
    }();
    return bundle;
}

class TolvaneWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        testBundle();
        const QStringList used{keys::notifyEmail,
                               keys::notifyText,
                               keys::emailServer,
                               keys::emailToAddress,
                               keys::emailFromAddress,
                               keys::emailAccountName,
                               keys::emailUseAuth,
                               keys::emailUseTLS,
                               keys::emailPort,
                               keys::emailRelayPorts,
                               keys::watchFolders,
                               keys::watchFCPRenders,
                               keys::sendToAppPath,
                               keys::txtMessagePhoneNumber,
                               keys::selectedTextCarrier};
        for (const QString &key : used)
            defaults().removeObjectForKey(key);
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            alerts.append(alert.messageText() + QStringLiteral(" / ") + alert.informativeText());
            sheetParents.append(alert.sheetParent());
            alert.buttonWithReturnCode(platform::Alert::kDefaultReturn)->click();
        });
        start();
    }
    void TearDown() override
    {
        platform::Alert::setPresentationObserverForTesting({});
        platform::SavePanel::setRunnerForTesting({});
        application.reset();
        TWLaunchd::removeLaunchAgent(QString::fromLatin1(TolvaneSettings::kLaunchAgentLabel), true);
    }
    static platform::UserDefaults &defaults() { return platform::UserDefaults::standardUserDefaults(); }
    void start()
    {
        application.reset();
        application = std::make_unique<platform::Application>(std::make_unique<TolvaneAppDelegate>());
        delegate()->awakeFromNib();
        delegate()->waitForThreads();
    }
    TolvaneAppDelegate *delegate() const { return static_cast<TolvaneAppDelegate *>(application->delegate()); }
    QCheckBox *box(const QString &title) const
    {
        for (QCheckBox *box : delegate()->window()->findChildren<QCheckBox *>())
            if (box->text() == title)
                return box;
        ADD_FAILURE() << "no box " << title.toStdString();
        return nullptr;
    }
    QString jobPath() const
    {
        return TWLaunchd::jobPath(QString::fromLatin1(TolvaneSettings::kLaunchAgentLabel), true, true);
    }

    std::unique_ptr<platform::Application> application;
    QStringList alerts;
    QList<QWidget *> sheetParents;
};

} // namespace

// The rows show their look-up subtitles; a click on a row's box flips it at once, and its thread writes the key and
// installs the agent; a second click removes it again.
TEST_F(TolvaneWindowTest, ClickingARowsBoxWatchesItsRenders)
{
    platform::TableView *table = delegate()->applicationTable();
    ASSERT_EQ(table->numberOfRows(), 5);
    auto *cell = dynamic_cast<TWImageCheckCell *>(table->cellForColumn(QStringLiteral("app")));
    ASSERT_NE(cell, nullptr);
    table->prepareCell(*cell, table->model()->index(1, 0));
    EXPECT_EQ(cell->title(), "Final Cut Pro Render Files");
    EXPECT_TRUE(cell->subtitle().endsWith("Final Cut Pro Documents/Render Files")) << cell->subtitle().toStdString();
    EXPECT_FALSE(cell->icon().isNull());

    const auto clickBox = [&] {
        const QRectF frame = table->frameOfCellAtColumn(0, 1);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell->imageRectForBounds(frame).center().toPoint());
    };
    clickBox();
    EXPECT_EQ(delegate()->objectValue(*table, QStringLiteral("app"), 1).toInt(), 1);
    delegate()->waitForThreads();
    EXPECT_EQ(defaults().integerForKey(keys::watchFCPRenders), 1);
    EXPECT_TRUE(QFile::exists(jobPath()));

    clickBox();
    delegate()->waitForThreads();
    EXPECT_EQ(defaults().integerForKey(keys::watchFCPRenders), 0);
    EXPECT_FALSE(QFile::exists(jobPath()));
}

// Dropped folders land in the table in drop order (a file is skipped); the folder panel chooses folders only, never
// files, and adds each chosen one that is not listed yet.
TEST_F(TolvaneWindowTest, FoldersAreDroppedAndChosenInThePanel)
{
    const QString root = testsupport::makeTempDir(QStringLiteral("folders"));
    const QString a = root + "/a", b = root + "/b", c = root + "/c", file = root + "/clip.mov";
    for (const QString &dir : {a, b, c})
        QDir().mkpath(dir);
    testsupport::writeFile(file, "x");
    platform::TableView *table = delegate()->folderTable();
    ASSERT_TRUE(delegate()->validateDrop(*table, {b, file}, -1, platform::DropOperation::On));
    ASSERT_TRUE(delegate()->acceptDrop(*table, {b, file, a}, -1, platform::DropOperation::On));
    const auto listed = [&] {
        QStringList rows;
        for (int row = 0; row < table->numberOfRows(); ++row)
            rows << delegate()->objectValue(*table, QStringLiteral("folder"), row).toString();
        return rows;
    };
    EXPECT_EQ(listed(), (QStringList{b, a}));

    bool foldersOnly = false;
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        auto &open = dynamic_cast<platform::OpenPanel &>(panel);
        foldersOnly = open.canChooseDirectories() && !open.canChooseFiles() && open.canChoosePath(c)
                      && !open.canChoosePath(file);
        panel.setChosenPathsForTesting({a, c});
        return platform::SavePanel::kOKButton;
    });
    QPushButton *add = nullptr;
    for (QPushButton *button : delegate()->window()->findChildren<QPushButton *>())
        if (button->text() == "+")
            add = button;
    ASSERT_NE(add, nullptr);
    add->click();
    EXPECT_TRUE(foldersOnly);
    EXPECT_EQ(listed(), (QStringList{b, a, c}));
    EXPECT_EQ(defaults().stringArrayForKey(keys::watchFolders), (QStringList{b, a, c}));
}

// "Browse..." chooses an application bundle as one item: it lands above the separator, is shown and stored; a
// cancelled panel leaves the chosen application shown.
TEST_F(TolvaneWindowTest, BrowseAddsTheChosenApplicationAboveTheSeparator)
{
    const QString root = testsupport::makeTempDir(QStringLiteral("apps"));
    const QString app = root + "/Player.app";
    QDir().mkpath(app + "/Contents/MacOS");
    platform::PropertyList::writeFile(QVariantMap{{"CFBundleIdentifier", "com.example.player"}},
                                      app + "/Contents/Info.plist");
    QComboBox *popUp = delegate()->sendToAppPopUp();
    const int browse = popUp->findData(QStringLiteral("browse"));
    ASSERT_GE(browse, 1);
    ASSERT_EQ(popUp->itemText(browse), "Browse...");

    bool bundleIsOneItem = false;
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        auto &open = dynamic_cast<platform::OpenPanel &>(panel);
        bundleIsOneItem = open.canChoosePath(app) && !open.canChoosePath(root);
        panel.setChosenPathsForTesting({app});
        return platform::SavePanel::kOKButton;
    });
    popUp->setCurrentIndex(browse);
    emit popUp->activated(browse);
    EXPECT_TRUE(bundleIsOneItem);
    const int index = popUp->findData(app);
    ASSERT_GE(index, 0);
    EXPECT_EQ(popUp->itemText(index), "Player");
    EXPECT_EQ(popUp->currentIndex(), index);
    EXPECT_EQ(index, popUp->count() - 3);                       // then the separator, then "Browse..."
    EXPECT_EQ(popUp->itemData(index + 2).toString(), "browse"); // "Browse..." stays last
    EXPECT_EQ(defaults().stringForKey(keys::sendToAppPath), app);

    platform::SavePanel::setRunnerForTesting([](platform::SavePanel &) { return platform::SavePanel::kCancelButton; });
    const int count = popUp->count();
    popUp->setCurrentIndex(popUp->count() - 1);
    emit popUp->activated(popUp->count() - 1);
    EXPECT_EQ(popUp->count(), count);
    EXPECT_EQ(popUp->currentIndex(), index);
}

// The carriers are listed by key sorted without regard to case, showing their titles; choosing one stores its key.
TEST_F(TolvaneWindowTest, CarriersAreSortedWithoutCaseAndStoreTheirKey)
{
    const QVariantMap carriers = TolvaneSettings::carriers(testBundle() + QStringLiteral("/Contents/Resources"));
    ASSERT_GT(carriers.size(), 2);
    QComboBox *popUp = delegate()->carrierPopUp();
    ASSERT_EQ(popUp->count(), carriers.size());
    QStringList keys;
    for (int i = 0; i < popUp->count(); ++i) {
        keys << popUp->itemData(i).toString();
        EXPECT_EQ(popUp->itemText(i), carriers.value(keys.last()).toMap().value("title").toString());
    }
    for (int i = 1; i < keys.size(); ++i)
        EXPECT_LE(keys[i - 1].compare(keys[i], Qt::CaseInsensitive), 0) << keys[i - 1].toStdString();
    popUp->setCurrentIndex(2);
    emit popUp->activated(2);
    EXPECT_EQ(defaults().stringForKey(keys::selectedTextCarrier), keys[2]);
}

// The phone field stores the digits encrypted (ten digits and six spaces: one block), shown again as digits on the
// next start; letters alone store empty data.
TEST_F(TolvaneWindowTest, ThePhoneFieldStoresItsDigitsEncrypted)
{
    const QString resources = testBundle() + QStringLiteral("/Contents/Resources");
    QLineEdit *field = delegate()->phoneField();
    field->setFocus();
    QTest::keyClicks(field, "(555) 123-4567");
    QTest::keyClick(field, Qt::Key_Return);
    const QByteArray stored = defaults().dataForKey(keys::txtMessagePhoneNumber);
    EXPECT_EQ(stored.size(), 16);
    EXPECT_EQ(TolvaneSettings::phoneNumberDigits(stored, resources), "5551234567");
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();

    start();
    EXPECT_EQ(delegate()->phoneField()->text(), "5551234567");
    delegate()->phoneField()->setText("call me");
    emit delegate()->phoneField()->editingFinished();
    EXPECT_TRUE(defaults().objectForKey(keys::txtMessagePhoneNumber).isValid());
    EXPECT_TRUE(defaults().dataForKey(keys::txtMessagePhoneNumber).isEmpty());
}

// Switching e-mail notices on (with a recipient) without a mail server asks for the set-up on the main window;
// "Setup email" opens the preferences on the Email view. With a server there is no question.
TEST_F(TolvaneWindowTest, MailNoticesWithoutAServerAskForTheSetUp)
{
    defaults().setObject(QStringLiteral("me@example.com"), keys::emailToAddress);
    defaults().setObject(QByteArray(16, 'x'), keys::txtMessagePhoneNumber);
    box("Send an e-mail to:")->click();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith("Email setup required / ")) << alerts[0].toStdString();
    EXPECT_EQ(sheetParents[0], delegate()->window());
    EXPECT_TRUE(delegate()->preferencesWindow()->isVisible());
    auto *views = delegate()->preferencesWindow()->findChild<QStackedWidget *>();
    ASSERT_NE(views, nullptr);
    EXPECT_EQ(views->currentIndex(), 1);

    box("Send an e-mail to:")->click(); // off: nothing asked
    defaults().setObject(QStringLiteral("smtp.example.com"), keys::emailServer);
    box("Send a text message to:")->click();
    EXPECT_EQ(alerts.size(), 1);
}

// The preferences open on General with the sender's password from the keychain, echoing nothing. A test mail that
// is refused shows its failure on the preferences window; closing the window during a test ends the test at once,
// shows nothing, and stores the password typed so far.
TEST_F(TolvaneWindowTest, ClosingThePreferencesEndsTheTestAndStoresThePassword)
{
    if (!mail::changePassword(kSender, QStringLiteral("first"), testBundle()))
        GTEST_SKIP() << "no Secret Service on this bus";
    defaults().setObject(kSender, keys::emailFromAddress);
    defaults().setObject(QStringLiteral("127.0.0.1"), keys::emailServer);
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 refusing = closed.serverPort();
    closed.close();
    defaults().setObject(QVariantList{refusing}, keys::emailRelayPorts);

    delegate()->showPreferences();
    QMainWindow *prefs = delegate()->preferencesWindow();
    EXPECT_TRUE(prefs->isVisible());
    EXPECT_EQ(prefs->findChild<QStackedWidget *>()->currentIndex(), 0);
    EXPECT_EQ(delegate()->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(delegate()->passwordField()->text(), "first");

    delegate()->showEmailView();
    delegate()->sendTestEmail();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 15000));
    EXPECT_TRUE(alerts[0].startsWith("Email failed to send / Error code: ")) << alerts[0].toStdString();
    EXPECT_EQ(sheetParents[0], prefs);
    EXPECT_FALSE(delegate()->isTestingEmail());

    // A relay that takes the connection and never greets.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    defaults().setObject(QVariantList{silent.serverPort()}, keys::emailRelayPorts);
    delegate()->sendTestEmail();
    EXPECT_TRUE(delegate()->isTestingEmail());
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 10000));
    delegate()->passwordField()->setText(QStringLiteral("second"));
    EXPECT_TRUE(prefs->close());
    EXPECT_FALSE(prefs->isVisible());
    EXPECT_FALSE(delegate()->isTestingEmail());
    const auto stored
        = TWKeychain::getPasswordFromKeychainItem(mail::passwordItemLabel(kSender), kPasswordKind, kSender, QString());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, "second");
    // The relay hangs up: the sender's late report is only logged, no sheet follows.
    delete silent.nextPendingConnection();
    silent.close();
    QTest::qWait(1500);
    EXPECT_EQ(alerts.size(), 1) << alerts.join('\n').toStdString();
}

// The test mail goes to the relay over STARTTLS with the login and the keychain password of the trimmed sender, from
// and to that sender, with its subject and body as plain 8-bit text, and the success shows on the preferences window.
TEST_F(TolvaneWindowTest, TheTestMailGoesOutOverStartTlsWithTheKeychainPassword)
{
    testsupport::SmtpServerDouble relay;
    QString why;
    if (!relay.start({QStringLiteral("starttls")}, kSender, QStringLiteral("s3cret"), &why))
        GTEST_SKIP() << why.toStdString();
    if (!mail::changePassword(kSender, QStringLiteral("s3cret"), testBundle()))
        GTEST_SKIP() << "no Secret Service on this bus";
    const QByteArray oldCertificates = qgetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", relay.certificateAuthorityFile().toLocal8Bit());
    defaults().setObject(kSender + QStringLiteral(" "), keys::emailFromAddress);
    defaults().setObject(kSender, keys::emailAccountName);
    defaults().setObject(QStringLiteral(" localhost"), keys::emailServer);
    defaults().setInteger(relay.ports().value(0), keys::emailPort);
    defaults().setObject(QVariantList{testsupport::SmtpServerDouble::unusedPort()}, keys::emailRelayPorts);
    defaults().setInteger(1, keys::emailUseAuth);
    defaults().setInteger(1, keys::emailUseTLS);

    delegate()->showPreferences();
    delegate()->showEmailView();
    delegate()->sendTestEmail();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 30000));
    qputenv("SSL_CERT_FILE", oldCertificates);
    EXPECT_TRUE(alerts[0].startsWith("Email sent successfully / ")) << alerts[0].toStdString();
    EXPECT_EQ(sheetParents[0], delegate()->preferencesWindow());
    ASSERT_TRUE(relay.waitForMessages(1));
    const testsupport::SmtpServerDouble::Received message = relay.received().value(0);
    EXPECT_TRUE(message.tls);
    EXPECT_EQ(message.login, kSender);
    EXPECT_EQ(message.from, kSender);
    EXPECT_EQ(message.to, QStringList{kSender});
    EXPECT_EQ(testsupport::SmtpServerDouble::decodedHeader(message.header("Subject")), "Tolvane Test Message");
    EXPECT_TRUE(message.header("Content-Type").startsWith("text/plain")) << message.header("Content-Type").data();
    EXPECT_EQ(message.header("Content-Transfer-Encoding"), "8bit");
    EXPECT_TRUE(message.body().contains(
        "If you are receiving this message successfully then your Tolvane email settings are correct."))
        << message.body().data();
}
