// Kellicot's failure panel, checksum validator, metadata fields editor and a volume table with its metadata
// columns, filled with a sample card in a temporary folder. "--screenshot <folder>" saves failure.png,
// validator.png, metadata.png and columns.png there and quits. The preferences are those of the running user
// unless XDG_CONFIG_HOME points elsewhere.
#include "KellicotPreferences.h"
#include "KellicotSettingsActions.h"
#include "MainThread.h"
#include "MetadataFieldsView.h"
#include "TWChecksumValidatorController.h"
#include "TWVerificationFailureController.h"
#include "TWVolume.h"
#include "TableView.h"
#include "TransferController.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// Creates missing parent folders and replaces existing content, which makeCopy relies on to change
// a clip. If the file cannot be opened, nothing is written.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// A copied card: three clips and a list, one clip changed after the copy and one listed file gone.
QString makeCopy(const QString &folder)
{
    const QString copy = folder + QStringLiteral("/Shoot/Day 1/Reel 3");
    QByteArray list;
    for (int index = 1; index <= 3; ++index) {
        const QString name = QStringLiteral("A003C00%1.MXF").arg(index);
        // Size and content vary with the index, so the digests differ: clip 1 is 50000 times 'b',
        // clip 3 is 150000 times 'd'.
        const QByteArray bytes(50000 * index, static_cast<char>('a' + index));
        writeFile(copy + QStringLiteral("/CONTENTS/CLIP/") + name, bytes);
        // Each line is digest, tab, file name; the name stands without its CONTENTS/CLIP folder.
        list += QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + '\t' + name.toUtf8() + '\n';
    }
    // No file of this name is written, which makes it the listed file that is gone.
    list += QByteArray("5d41402abc4b2a76b9719d911017c592\tA003C004.XML\n");
    writeFile(copy + QStringLiteral("/checksums.txt"), list);
    // Must follow the loop: the list already holds the digest of the original 100000 bytes, so the
    // 27 written now no longer match it.
    writeFile(copy + QStringLiteral("/CONTENTS/CLIP/A003C002.MXF"), "written into after the copy");
    return copy;
}

// Two fixed rows standing in for the volume table's data, without any real volumes behind them.
struct VolumeSource : platform::TableDataSource
{
    int numberOfRows(platform::TableView &) override { return 2; }
    QVariant objectValue(platform::TableView &, const QString &column, int row) override
    {
        if (column == QLatin1String("name"))
            return row == 0 ? QStringLiteral("CARD_A") : QStringLiteral("CARD_B");
        if (column == QLatin1String("status"))
            return row == 0 ? QStringLiteral("Copying") : QStringLiteral("Waiting");
        // Matched by prefix because the rest of the identifier comes from the field titles in the
        // preferences; a field "Reel Name" would arrive as "TWMetaReelName".
        if (column.startsWith(QLatin1String("TWMeta")))
            return row == 0 ? QStringLiteral("A003") : QStringLiteral("A004");
        return {};
    }
};

} // namespace

// The order of the locals matters, as they are destroyed in reverse: the failure panel goes before
// the transfer controller it points to, and the preferences window with its editor before the
// table and pointer that populate refers to.
int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    const int at = static_cast<int>(args.indexOf(QStringLiteral("--screenshot")));
    // With "--screenshot out" the option is at 1 of 3 arguments and "out" is taken; as the last
    // argument it has no folder after it, so the demo runs interactively.
    const QString shots = at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    // Removes the sample card when main returns, so it has to live as long as the windows that
    // show it.
    QTemporaryDir folder;
    const QString copy = makeCopy(folder.path());

    kellicot::KellicotPreferences &preferences = kellicot::KellicotPreferences::shared();
    // Done before the objects below are built, as they read these preferences.
    preferences.registerDefaults();
    kellicot::TransferController controller(nullptr, preferences);

    kellicot::TWVerificationFailureController failure(&controller);
    auto volume = TWVolume::volumeWithName(QStringLiteral("CARD_A"), copy, 0, preferences);
    // The keys match the failure table's column identifiers; the digests are fixed text, not
    // computed from the clips.
    for (int index = 1; index <= 2; ++index)
        volume->addFailedFile(
            {{QStringLiteral("failedFile"), copy + QStringLiteral("/CONTENTS/CLIP/A003C00%1.MXF").arg(index)},
             {QStringLiteral("sourceChecksum"), QStringLiteral("9e107d9d372bb6826bd81d3542a419d6")},
             {QStringLiteral("destChecksum"), QStringLiteral("e4d909c290d0fb1ca068ffaddf22cbd0")}});
    // Comes after the failures are added, because the panel copies the list when it is shown.
    failure.showVerificationFailureForVolume(volume);

    kellicot::TWChecksumValidatorController validator;
    validator.setSourceFolders({copy});
    validator.showWindow();
    // 0 asks for MD5, the digest makeCopy wrote its list with, whatever the preference says.
    validator.compareAction(0);
    // Waiting here has the rows in the table before the pictures are taken.
    validator.waitForComparison();

    QMainWindow main;
    main.setWindowTitle(QStringLiteral("Kellicot"));
    platform::TableView volumes;
    VolumeSource source;
    volumes.addTableColumn(QStringLiteral("name"), QStringLiteral("Volume"), 140);
    volumes.addTableColumn(QStringLiteral("status"), QStringLiteral("Status"), 260);
    volumes.setDataSource(&source);
    main.setCentralWidget(&volumes);
    main.resize(640, 200);
    // Declared ahead of the editor because the editor's constructor needs populate, which in turn
    // needs the editor. The lambda holds a reference, so it passes null until the pointer is set
    // and the real editor afterwards.
    kellicot::MetadataFieldsView *editorPointer = nullptr;
    const auto populate = [&] {
        kellicot::settings::populateMetadataColumns(
            volumes, [] { return new platform::TableCell; }, editorPointer);
    };
    QWidget preferencesWindow;
    preferencesWindow.setWindowTitle(QStringLiteral("Preferences"));
    auto *layout = new QVBoxLayout(&preferencesWindow);
    auto *editor = new kellicot::MetadataFieldsView(
        preferences, &main, populate, &preferencesWindow, QStringLiteral(TW_METADATA_PLIST));
    editorPointer = editor;
    layout->addWidget(editor);
    preferencesWindow.resize(820, 320);
    main.show();
    preferencesWindow.show();
    // Called once by hand, now that the pointer is set, so that the columns are built with the
    // editor known.
    populate();
    // Row 1 is the second field; the value goes straight to the controller instead of through the
    // table.
    editor->controller().setObjectValue(3, QStringLiteral("qtMetadataKey"), 1);

    if (shots.isEmpty())
        return application.exec();
    // Saving a picture does not create folders, so this has to come first.
    QDir().mkpath(shots);
    // Gives the windows a chance to handle pending layout and paint events before they are
    // grabbed.
    platform::MainThread::pumpEvents(200);
    failure.windowVerFailed()->grab().save(shots + QStringLiteral("/failure.png"));
    validator.window()->grab().save(shots + QStringLiteral("/validator.png"));
    preferencesWindow.grab().save(shots + QStringLiteral("/metadata.png"));
    main.grab().save(shots + QStringLiteral("/columns.png"));
    return 0;
}
