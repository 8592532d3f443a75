/*
 * Shows one batch of files in a window and turns the chosen task and its controls into settings,
 * previews and finally a rename. A change of task or control runs through settingsFromControls
 * into the batch's settings and then asks for new previews; a loaded batch goes the other way,
 * from settings to controls, with m_loadingSettings holding back the signals. The table draws from
 * m_rows, a list that reloadTable refreshes. Work on other threads reports through hooks that
 * reach the widgets by way of onMain, and the document waits for its threads before it closes or
 * is destroyed.
 */
#include "QuillonDocument.h"

#include "Application.h"
#include "DocumentController.h"
#include "FileIcons.h"
#include "FilePanels.h"
#include "KeyedArchiver.h"
#include "MainThread.h"
#include "ProgressSheet.h"
#include "TWAlert.h"
#include "TWClipView.h"
#include "TWImageTextCell.h"
#include "TWLog.h"
#include "TextValues.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

namespace {

// One entry of the task pop-up. The pane string must equal a name registered in buildPanes, or
// changeTask finds nothing to show; several tasks may share a pane, as the two that remove
// characters from an end do.
struct Task
{
    // Stored as the pop-up item's data, so tasks are found by tag and the order of the table can
    // change freely.
    int tag;
    const char *title;
    const char *pane;
};
// The tasks of the pop-up, by tag, with the pane that holds their settings.
constexpr Task kTasks[] = {
    {tags::FindAndReplace, "Find and Replace", "windowFindReplace"},
    {tags::Conform, "Conform to Format", "windowConform"},
    {tags::OffsetNumbers, "Offset Frame Numbers", "windowOffset"},
    {tags::CloseGaps, "Close Frame Number Gaps", "windowBlank"},
    {tags::PadNumbers, "Pad Frame Numbers", "windowPad"},
    {tags::ReverseNumbers, "Reverse Frame Numbers", "windowBlank"},
    {tags::ReorderFrames, "Renumber in List Order", "windowRenumber"},
    {tags::GapReport, "Check for Frame Number Gaps", "windowBlank"},
    {tags::RemoveFrameNumber, "Remove Frame Numbers", "windowBlank"},
    {tags::ChangeFileExtension, "Change File Extension", "windowChangeExtension"},
    {tags::RemoveFileExtension, "Remove File Extension", "windowBlank"},
    {tags::AddPrefix, "Add Prefix", "windowPrefix"},
    {tags::AddSuffix, "Add Suffix", "windowSuffix"},
    {tags::RemoveCharactersFromStart, "Remove Characters from Start", "windowRemoveChars"},
    {tags::RemoveCharactersFromEnd, "Remove Characters from End", "windowRemoveChars"},
    {tags::RemoveCharacterRange, "Remove Character Range", "windowRemoveRange"},
    {tags::ConvertSpacesToUnderscores, "Convert Spaces to Underscores", "windowBlank"},
    {tags::StripNonAlphanumeric, "Strip Non-Alphanumeric Characters", "windowBlank"},
    {tags::RemoveTrailingSpaces, "Trim Spaces", "windowBlank"},
    {tags::Uppercase, "Uppercase", "windowBlank"},
    {tags::Lowercase, "Lowercase", "windowBlank"},
    {tags::LowercaseFileExtension, "Lowercase File Extension", "windowBlank"},
    {tags::UppercaseFileExtension, "Uppercase File Extension", "windowBlank"},
    {tags::CapitalizeWords, "Capitalize Words", "windowBlank"},
    {tags::InsertCharactersAtPosition, "Insert Characters", "windowInsertCharsAtPosition"},
    {tags::ReplaceCharactersInRange, "Replace Character Range", "windowReplaceCharsInRange"},
};

// Gives the explanation shown on the shared "windowBlank" pane. A task that uses that pane needs a
// case here; the others get an empty text, since changeTask sets the label whatever the task is.
QString blankDescription(int tag)
{
    switch (tag) {
    case tags::CloseGaps:
        return QStringLiteral("Renumbers frame numbers so that there are no gaps.");
    case tags::ReverseNumbers:
        return QStringLiteral("Reverses frame numbers.");
    case tags::GapReport:
        return QStringLiteral("Does not rename any files but tells you where gaps are occurring.");
    case tags::RemoveFrameNumber:
        return QStringLiteral("Removes all frame numbers.\n\nExample: MyImage.2.jpg becomes MyImage.jpg");
    case tags::RemoveFileExtension:
        return QStringLiteral("Removes file extensions. Note that some files may not be openable without an "
                              "extension.\n\nExample: MyImage.jpg becomes MyImage");
    case tags::ConvertSpacesToUnderscores:
        return QStringLiteral("Converts spaces to underscores.\n\nExample: My Image.jpg becomes My_Image.jpg");
    case tags::StripNonAlphanumeric:
        return QStringLiteral("Strips all non-alphanumeric (i.e. letters, numbers and basic punctuation) from "
                              "filenames.\n\nExample: My*Image.jpg becomes MyImage.jpg");
    case tags::RemoveTrailingSpaces:
        return QStringLiteral("Removes any extra spaces at the beginning or end of the filename.\n\nExample: "
                              "MyImage .jpg becomes MyImage.jpg");
    case tags::Uppercase:
        return QStringLiteral("Converts all characters in the filename to uppercase.\n\nExample: MyImage.jpg "
                              "becomes MYIMAGE.jpg");
    case tags::Lowercase:
        return QStringLiteral("Converts all characters in the filename to lowercase.\n\nExample: MyImage.jpg "
                              "becomes myimage.jpg");
    case tags::LowercaseFileExtension:
        return QStringLiteral("Converts the file extension to lowercase.\n\nExample: MyImage.JPG becomes MyImage.jpg");
    case tags::UppercaseFileExtension:
        return QStringLiteral("Converts the file extension to uppercase.\n\nExample: MyImage.jpg becomes MyImage.JPG");
    case tags::CapitalizeWords:
        return QStringLiteral("Capitalizes the first letter of each word in the filename.\n\nExample: my "
                              "image.jpg becomes My Image.jpg");
    default:
        return QString();
    }
}

// The tokens of the format menu.
const QStringList kFormatTokens = {QStringLiteral("Filename"),
                                   QStringLiteral("Frame Number"),
                                   QStringLiteral("File Extension"),
                                   QStringLiteral("Created Date"),
                                   QStringLiteral("Today's Date")};

// The mark of a conflicting preview, 16 by 16 points.
const QImage &cautionImage()
{
    // Drawn once, on the first call, when the application object can supply its pixel ratio. At a
    // ratio of 2 the picture is scaled to fit 32 by 32 pixels and then marked with that ratio, so
    // it still covers 16 by 16 points but stays sharp.
    static const QImage image = [] {
        QImage drawn(QStringLiteral(":/quillon/caution.png"));
        const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
        drawn = drawn.scaled(QSize(16, 16) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        drawn.setDevicePixelRatio(ratio);
        return drawn;
    }();
    return image;
}

// Gives the ending for a counted noun: 1 yields "file", while 0 and 3 yield "files".
QString plural(int count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

} // namespace

void registerDocumentTypes()
{
    // The check for the type's name makes a repeated call harmless: the type is not registered a
    // second time.
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    if (!controller.documentTypeNames().contains(MyDocument::kBatchType))
        controller.registerDocumentType(
            {MyDocument::kBatchType, {QStringLiteral("qlb")}, [] { return std::make_unique<MyDocument>(); }});
}

MyDocument::MyDocument(QObject *parent)
    : platform::Document(parent)
{
    // These names are the ones used by the File and Batch menus in AppController::buildMainMenu,
    // so renaming one means changing both places.
    addAction(QStringLiteral("import"), [this] { import(); });
    addAction(QStringLiteral("importFolders"), [this] { importFolders(); });
    addAction(QStringLiteral("remove"), [this] { remove(); });
    addAction(QStringLiteral("process"), [this] { process(); });
    addAction(QStringLiteral("checkFrameGaps"), [this] { checkFrameGaps(); });
}

MyDocument::~MyDocument()
{
    // The flag goes up before the wait so that running work can learn that the document is going.
    // The wait has to happen here, while the members used by the threads still exist; close()
    // takes the same two steps, but a document may be destroyed without it.
    setWindowClosing(true);
    waitForThreads();
}

bool MyDocument::readFromURL(const QString &path, const QString &type, QString *error)
{
    Q_UNUSED(type);
    return readBatchFile(path, error);
}

bool MyDocument::writeToURL(const QString &path, const QString &type, platform::SaveOperation operation, QString *error)
{
    Q_UNUSED(type);
    Q_UNUSED(operation);
    return writeBatchFile(path, error);
}

bool MyDocument::writeSafelyToURL(const QString &path,
                                  const QString &type,
                                  platform::SaveOperation operation,
                                  QString *error)
{
    // A save arriving here takes the same route as writeToURL, so both end in writeBatchFile.
    return writeToURL(path, type, operation, error);
}

void MyDocument::close()
{
    // Threads are finished before the base class closes the document, because their work captures
    // this document directly.
    setWindowClosing(true);
    waitForThreads();
    platform::Document::close();
}

// ---- The window ----------------------------------------------------------------------------------------------------

void MyDocument::setupWindow(QMainWindow &window)
{
    // onMain drops its work while this is unset, so hooks called for a batch without a window do
    // nothing.
    m_mainWindow = &window;
    window.resize(1060, 640);
    if (platform::Application *application = platform::Application::sharedApplication())
        application->installMainMenu(window);

    auto *central = new QWidget(&window);
    m_fileTable = new platform::TableView(central);
    m_fileTable->setObjectName(QStringLiteral("fileTable"));
    // The document is the table's data source: it answers for rows, cell values, tool tips, drags
    // and drops.
    m_fileTable->setDataSource(this);
    m_fileTable->addTableColumn(kFilenameColumn, QStringLiteral("Name"), 320, new TWImageTextCell);
    m_fileTable->addTableColumn(kPreviewColumn, QStringLiteral("Preview"), 320, new TWImageTextCell);
    m_fileTable->setRowHeightPixels(20);
    // Dragging rows within the table and dropping files from outside are separate paths: the first
    // ends in acceptRowDrop, the second in acceptDrop.
    m_fileTable->setRowDragType(QStringLiteral("TWPboardType"));
    m_fileTable->setAcceptsFileDrops(true);
    m_fileTable->horizontalHeader()->setStretchLastSection(true);

    const auto spinner = [central](const QString &name) {
        auto *bar = new QProgressBar(central);
        bar->setObjectName(name);
        // A range from 0 to 0 makes a QProgressBar show a busy animation instead of a percentage.
        // The bar stays hidden until one of the "WillStart" hooks shows it.
        bar->setRange(0, 0);
        bar->setMaximumWidth(80);
        bar->setTextVisible(false);
        bar->hide();
        return bar;
    };
    m_addingSpinner = spinner(QStringLiteral("addingSpinner"));
    m_previewSpinner = spinner(QStringLiteral("previewSpinner"));

    const auto button = [central](const QString &name, const QString &title, auto slot) {
        auto *b = new QPushButton(title, central);
        b->setObjectName(name);
        // The central widget is the connection's context, so the slot, which uses the document, is
        // disconnected when the window's contents are destroyed.
        QObject::connect(b, &QPushButton::clicked, central, slot);
        return b;
    };
    m_addButton = button(QStringLiteral("addButton"), QStringLiteral("Add Files..."), [this] { import(); });
    m_addFoldersButton
        = button(QStringLiteral("addFoldersButton"), QStringLiteral("Add Folders..."), [this] { importFolders(); });
    m_removeButton = button(QStringLiteral("removeButton"), QStringLiteral("Remove"), [this] { remove(); });
    // Remove follows the table's selection through selectionDidChange, and Rename follows the list
    // through enableDisableRenameButton; both start disabled, as nothing is listed yet.
    m_removeButton->setEnabled(false);
    m_renameButton = button(QStringLiteral("renameButton"), QStringLiteral("Rename"), [this] { process(); });
    m_renameButton->setDefault(true);
    m_renameButton->setEnabled(false);

    m_taskPopUp = new QComboBox(central);
    m_taskPopUp->setObjectName(QStringLiteral("taskPopUp"));
    for (const Task &task : kTasks)
        m_taskPopUp->addItem(QString::fromLatin1(task.title), task.tag);
    // Connected only after the items are in. Adding the first item moves the current index from -1
    // to 0, and an earlier connection would run changeTask before the settings area and the panes
    // exist.
    connect(m_taskPopUp, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_loadingSettings)
            changeTask();
    });

    m_settingsArea = new QScrollArea(central);
    m_settingsArea->setObjectName(QStringLiteral("settingsArea"));
    m_settingsArea->setWidgetResizable(true);
    m_settingsArea->setMinimumWidth(400);
    // Panes not in use are kept in this hidden widget. It belongs to the central widget, so they
    // are destroyed with the window.
    m_paneHolder = new QWidget(central);
    m_paneHolder->hide();
    // Has to come before the first changeTask, which uses the registered panes as well as the
    // description label and gap button made there.
    buildPanes(m_paneHolder);

    auto *side = new QVBoxLayout;
    side->addWidget(new QLabel(QStringLiteral("Task:"), central));
    side->addWidget(m_taskPopUp);
    side->addWidget(m_settingsArea, 1);
    auto *top = new QHBoxLayout;
    top->addWidget(m_fileTable, 1);
    top->addLayout(side);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_addButton);
    bottom->addWidget(m_addFoldersButton);
    bottom->addWidget(m_removeButton);
    bottom->addWidget(m_addingSpinner);
    bottom->addStretch(1);
    bottom->addWidget(m_previewSpinner);
    bottom->addWidget(m_renameButton);
    auto *layout = new QVBoxLayout(central);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);
    window.setCentralWidget(central);
}

// Builds all panes at once, as children of the holder, and registers them by name. Control names
// must match the strings in settingsFromControls and setSettingsFromDictionary: a mismatch raises
// no error, it just reads as empty text or 0 and is skipped on loading.
QWidget *MyDocument::buildPanes(QWidget *holder)
{
    const auto pane = [&](const QString &name) {
        auto *widget = new QWidget(holder);
        widget->setObjectName(name);
        m_panes.insert(name, widget);
        return widget;
    };
    const auto lineEdit = [this](QWidget *parent, const QString &name, bool integer) {
        auto *edit = new QLineEdit(parent);
        edit->setObjectName(name);
        // The pattern allows an optional minus and up to 18 digits, so the largest entry, eighteen
        // nines, still fits a signed 64-bit number. An empty field or a lone minus also passes.
        // The validator filters typing, not text placed by setText.
        if (integer)
            edit->setValidator(
                new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?\\d{0,18}")), edit));
        // textChanged fires for setText as well as for typing, which is why loading a batch has to
        // raise m_loadingSettings first.
        connect(edit, &QLineEdit::textChanged, this, [this] { settingsDidChange(); });
        return edit;
    };
    const auto check = [this](QWidget *parent, const QString &name, const QString &title) {
        auto *box = new QCheckBox(title, parent);
        box->setObjectName(name);
        // toggled likewise fires when setChecked changes the state, so it relies on the same flag.
        connect(box, &QCheckBox::toggled, this, [this] { settingsDidChange(); });
        return box;
    };

    QWidget *find = pane(QStringLiteral("windowFindReplace"));
    auto *findForm = new QFormLayout(find);
    findForm->addRow(QStringLiteral("Find:"), lineEdit(find, QStringLiteral("findStringField"), false));
    findForm->addRow(QStringLiteral("Replace with:"), lineEdit(find, QStringLiteral("replaceStringField"), false));
    findForm->addRow(check(find, QStringLiteral("findMatchCaseCheck"), QStringLiteral("Match case")));
    findForm->addRow(check(find, QStringLiteral("findRegExCheck"), QStringLiteral("Regular expression")));
    findForm->addRow(check(find, QStringLiteral("findIncludeExtension"), QStringLiteral("Include file extension")));

    QWidget *conform = pane(QStringLiteral("windowConform"));
    auto *conformLayout = new QVBoxLayout(conform);
    conformLayout->addWidget(new QLabel(QStringLiteral("Format:"), conform));
    m_formatField = new platform::TokenField(conform);
    m_formatField->setObjectName(QStringLiteral("tokenField"));
    // As delegate, the document decides how entries look, through
    // displayStringForRepresentedObject and styleForRepresentedObject.
    m_formatField->setDelegate(this);
    connect(m_formatField, &platform::TokenField::objectsChanged, this, [this] { settingsDidChange(); });
    conformLayout->addWidget(m_formatField);
    auto *formatRow = new QHBoxLayout;
    auto *insert = new QToolButton(conform);
    insert->setObjectName(QStringLiteral("insertTokenButton"));
    insert->setText(QStringLiteral("Insert Token"));
    insert->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(insert);
    // Each menu entry captures its own copy of the token name, which insertToken later adds to the
    // format.
    for (const QString &token : kFormatTokens)
        menu->addAction(token, this, [this, token] { insertToken(token); });
    insert->setMenu(menu);
    formatRow->addWidget(insert);
    formatRow->addStretch(1);
    conformLayout->addLayout(formatRow);
    auto *hint
        = new QLabel(QStringLiteral("Insert tokens from the menu; type text and separators between them."), conform);
    hint->setWordWrap(true);
    conformLayout->addWidget(hint);

    QWidget *offset = pane(QStringLiteral("windowOffset"));
    (new QFormLayout(offset))
        ->addRow(QStringLiteral("Offset by:"), lineEdit(offset, QStringLiteral("offsetField"), true));
    QWidget *pad = pane(QStringLiteral("windowPad"));
    (new QFormLayout(pad))->addRow(QStringLiteral("Digits:"), lineEdit(pad, QStringLiteral("padLengthField"), true));
    QWidget *renumber = pane(QStringLiteral("windowRenumber"));
    (new QFormLayout(renumber))
        ->addRow(QStringLiteral("Start frame:"), lineEdit(renumber, QStringLiteral("reorderStartFrameField"), true));

    QWidget *extension = pane(QStringLiteral("windowChangeExtension"));
    (new QFormLayout(extension))
        ->addRow(QStringLiteral("New extension:"), lineEdit(extension, QStringLiteral("fileExtensionField"), false));
    QWidget *prefix = pane(QStringLiteral("windowPrefix"));
    (new QFormLayout(prefix))
        ->addRow(QStringLiteral("Prefix:"), lineEdit(prefix, QStringLiteral("prefixField"), false));
    QWidget *suffix = pane(QStringLiteral("windowSuffix"));
    auto *suffixForm = new QFormLayout(suffix);
    suffixForm->addRow(QStringLiteral("Suffix:"), lineEdit(suffix, QStringLiteral("suffixField"), false));
    // This box and the other check boxes are stored as 0 or 1 by settingsFromControls.
    suffixForm->addRow(
        check(suffix, QStringLiteral("suffixAddBeforeFrameCheck"), QStringLiteral("Add before frame number")));
    QWidget *removeChars = pane(QStringLiteral("windowRemoveChars"));
    (new QFormLayout(removeChars))
        ->addRow(QStringLiteral("Characters:"), lineEdit(removeChars, QStringLiteral("removeCharCountField"), true));
    QWidget *removeRange = pane(QStringLiteral("windowRemoveRange"));
    auto *removeRangeForm = new QFormLayout(removeRange);
    removeRangeForm->addRow(QStringLiteral("From position:"),
                            lineEdit(removeRange, QStringLiteral("removeCharRangeStartField"), true));
    removeRangeForm->addRow(QStringLiteral("To position:"),
                            lineEdit(removeRange, QStringLiteral("removeCharRangeEndField"), true));
    QWidget *insertChars = pane(QStringLiteral("windowInsertCharsAtPosition"));
    auto *insertForm = new QFormLayout(insertChars);
    insertForm->addRow(QStringLiteral("Text:"), lineEdit(insertChars, QStringLiteral("insertCharsText"), false));
    insertForm->addRow(QStringLiteral("At position:"),
                       lineEdit(insertChars, QStringLiteral("insertCharsPosition"), true));
    QWidget *replaceRange = pane(QStringLiteral("windowReplaceCharsInRange"));
    auto *replaceForm = new QFormLayout(replaceRange);
    replaceForm->addRow(QStringLiteral("From position:"),
                        lineEdit(replaceRange, QStringLiteral("replaceRangeStartPosition"), true));
    replaceForm->addRow(QStringLiteral("To position:"),
                        lineEdit(replaceRange, QStringLiteral("replaceRangeEndPosition"), true));
    replaceForm->addRow(QStringLiteral("Replace with:"),
                        lineEdit(replaceRange, QStringLiteral("replaceRangeText"), false));

    // Shared by all tasks without settings of their own. changeTask swaps the description and
    // shows the button for the gap report alone.
    QWidget *blank = pane(QStringLiteral("windowBlank"));
    auto *blankLayout = new QVBoxLayout(blank);
    m_blankDescription = new QLabel(blank);
    m_blankDescription->setObjectName(QStringLiteral("blankDescription"));
    m_blankDescription->setWordWrap(true);
    blankLayout->addWidget(m_blankDescription);
    m_checkGapsButton = new QPushButton(QStringLiteral("Check for Gaps"), blank);
    m_checkGapsButton->setObjectName(QStringLiteral("checkGapsButton"));
    connect(m_checkGapsButton, &QPushButton::clicked, this, [this] { checkFrameGaps(); });
    blankLayout->addWidget(m_checkGapsButton, 0, Qt::AlignLeft);
    return holder;
}

// The panes move between the hidden holder and the settings area: their controls are looked up through them.
QLineEdit *MyDocument::field(const QString &name) const
{
    // findChild searches a pane's whole tree, and the first match wins, so control names must be
    // unique across all panes. A null result is possible and callers test for it.
    for (QWidget *pane : m_panes) {
        if (auto *edit = pane->findChild<QLineEdit *>(name))
            return edit;
    }
    return nullptr;
}

QCheckBox *MyDocument::checkBox(const QString &name) const
{
    for (QWidget *pane : m_panes) {
        if (auto *box = pane->findChild<QCheckBox *>(name))
            return box;
    }
    return nullptr;
}

QString MyDocument::toolTipForCell(platform::TableView &table, const QString &column, int row)
{
    Q_UNUSED(table);
    if (column != kPreviewColumn || row < 0 || row >= m_rows.size())
        return QString();
    // There may be no preview yet, so it is tested before the conflict flag. The tip explains the
    // caution mark that willDisplayCell draws for the same condition.
    const TWFileItem::Ptr preview = m_rows.at(row)->previewObject();
    return preview && preview->isConflicting()
               ? QStringLiteral("The proposed filename conflicts with another file in the list.")
               : QString();
}

// Files and folders from a file manager: the platform hands over only drops that carry files.
bool MyDocument::validateDrop(platform::TableView &, const QStringList &paths, int, platform::DropOperation)
{
    return !paths.isEmpty();
}

bool MyDocument::acceptDrop(platform::TableView &, const QStringList &paths, int, platform::DropOperation)
{
    if (paths.isEmpty())
        return false;
    // The drop position is not used: dropped files take the same way into the list as those chosen
    // in the import panel.
    startAddingItems(paths);
    return true;
}

// Rows move inside the table as a keyed archive of their indexes; the table hands it back only for a drop on
// itself.
QByteArray MyDocument::dataForDraggedRows(platform::TableView &table, const QList<int> &rows)
{
    Q_UNUSED(table);
    QVariantList indexes;
    // Indexes are stored as 64-bit integers and read back the same way in acceptRowDrop. If
    // archiving fails the data is empty.
    for (int row : rows)
        indexes.append(QVariant::fromValue<qint64>(row));
    return platform::KeyedArchiver::archivedDataWithRootObject(QVariant(indexes)).value_or(QByteArray());
}

bool MyDocument::validateRowDrop(platform::TableView &table,
                                 const QByteArray &data,
                                 int &row,
                                 platform::DropOperation &operation)
{
    Q_UNUSED(table);
    Q_UNUSED(data);
    // Both parameters are references, so the corrected values go back to the table. A drop is
    // turned into one between rows, and the row is held within the list: in a list of 10, -1
    // becomes 0 and 12 becomes 10, which is behind the last row.
    operation = platform::DropOperation::Above;
    row = std::clamp(row, 0, static_cast<int>(count()));
    return true;
}

bool MyDocument::acceptRowDrop(platform::TableView &table,
                               const QByteArray &data,
                               int row,
                               platform::DropOperation operation)
{
    Q_UNUSED(table);
    Q_UNUSED(operation);
    const std::optional<QVariant> root
        = platform::KeyedUnarchiver::unarchiveObjectWithData(data, platform::KeyedClassTable());
    // Data that cannot be unarchived refuses the drop before the list is touched.
    if (!root)
        return false;
    QList<int> rows;
    for (const QVariant &index : root->toList())
        rows.append(static_cast<int>(index.toLongLong()));
    if (!moveItemsAbove(rows, row))
        return false;
    // The selection is held by row number, and after the move those numbers stand for other files.
    m_fileTable->clearSelection();
    listDidChange();
    // Order matters to tasks such as "Renumber in List Order", so a move makes the old previews
    // out of date.
    generatePreviews();
    return true;
}

QString TWWindowController::windowTitleForDocumentDisplayName(const QString &displayName) const
{
    const platform::Document *batch = document();
    // A batch that has a file keeps its name, even if that is "Untitled". One without a file is
    // retitled: "Untitled 2" becomes "Untitled Batch 2".
    if (!batch || !batch->fileURL().isEmpty())
        return displayName;
    QString title = displayName;
    return title.replace(QStringLiteral("Untitled"), QStringLiteral("Untitled Batch"));
}

void MyDocument::makeWindowControllers()
{
    addWindowController(new TWWindowController(windowNibName(), {}, this)); // owned by the document
}

void MyDocument::windowControllerDidLoadNib(platform::WindowController &controller)
{
    Q_UNUSED(controller);
    // There is a value only when the batch was read from a file. The controls must then be filled
    // before changeTask runs below, because changeTask copies the controls into the settings; run
    // first, it would replace the loaded values with those of empty fields.
    if (const std::optional<QVariantMap> batch = takeBatchFileDict()) {
        const int tag = selectedTag();
        const QVariantMap settings = dictionaryFromSettings();
        // Holds back changeTask while the pop-up moves to the loaded task, for the reason above.
        m_loadingSettings = true;
        // findData gives -1 for a tag the pop-up does not have, and the maximum turns that into 0,
        // the first task. The closing changeTask then stores that task's tag.
        m_taskPopUp->setCurrentIndex(std::max(0, m_taskPopUp->findData(tag)));
        m_loadingSettings = false;
        setSettingsFromDictionary(settings);
    }
    m_rows = fileArray();
    changeTask();
}

void MyDocument::selectTask(int tag)
{
    // The work is done by changeTask, through the pop-up's signal. Selecting the task already
    // shown emits no signal and so changes nothing.
    m_taskPopUp->setCurrentIndex(m_taskPopUp->findData(tag));
}

// Makes the pop-up's task current: stores its tag, swaps the pane, then rebuilds settings and
// previews. It is run by the pop-up's signal and once by windowControllerDidLoadNib.
void MyDocument::changeTask()
{
    const int tag = m_taskPopUp->currentData().toInt();
    // Must precede settingsFromControls, which looks at the selected tag to decide which of two
    // sets of range fields to read.
    setSelectedTag(tag);
    QString paneName;
    for (const Task &task : kTasks) {
        if (task.tag == tag)
            paneName = QString::fromLatin1(task.pane);
    }
    // The panes stay the document's: the clip view that showed one gives it back before it goes.
    if (QWidget *old = m_settingsArea->takeWidget()) {
        for (QWidget *pane : std::as_const(m_panes)) {
            // The pane on show is the one whose parent is the clip view. It has to be moved out,
            // since deleting a widget deletes its children.
            if (pane->parentWidget() == old) {
                pane->hide();
                pane->setParent(m_paneHolder);
            }
        }
        // takeWidget ended the scroll area's ownership, so the clip view has to be deleted here.
        old->deleteLater();
    }
    m_blankDescription->setText(blankDescription(tag));
    m_checkGapsButton->setVisible(tag == tags::GapReport);
    // An unknown pane name gives null, and the settings area then stays empty.
    if (QWidget *pane = m_panes.value(paneName)) {
        auto *clip = new TWClipView(pane);
        // Needed because the pane was hidden when it went back to the holder, and showing a parent
        // does not reveal a child that was hidden explicitly.
        pane->show();
        m_settingsArea->setWidget(clip);
    }
    setSettingsValues(settingsFromControls());
    generatePreviews();
}

void MyDocument::settingsDidChange()
{
    // While a batch is loading, each field filled in would otherwise store a half-loaded set of
    // controls and start previews for it.
    if (m_loadingSettings)
        return;
    setSettingsValues(settingsFromControls());
    generatePreviews();
}

// Collects the values of all panes, not just the visible one, so the result always has the same
// keys. A missing control counts as empty text or as unchecked.
QVariantMap MyDocument::settingsFromControls() const
{
    QVariantMap settings;
    const auto text = [this](const char *name) {
        const QLineEdit *edit = field(QString::fromLatin1(name));
        return edit ? edit->text() : QString();
    };
    const auto state = [this](const char *name) {
        const QCheckBox *box = checkBox(QString::fromLatin1(name));
        return QVariant::fromValue<qint64>(box && box->isChecked() ? 1 : 0);
    };
    // Negative entries become 0, because the field's validator lets a minus through: "-5" gives 0
    // and "12" gives 12.
    const auto unsignedValue = [&](const char *name) {
        return QVariant::fromValue<qint64>(std::max<int64_t>(platform::integerValue(text(name)), 0));
    };
    settings.insert(QStringLiteral("find"), text("findStringField"));
    settings.insert(QStringLiteral("matchCase"), state("findMatchCaseCheck"));
    settings.insert(QStringLiteral("regex"), state("findRegExCheck"));
    settings.insert(QStringLiteral("includeExtension"), state("findIncludeExtension"));
    settings.insert(QStringLiteral("replace"), text("replaceStringField"));
    settings.insert(QStringLiteral("formatArray"), formatComponentsFromArray(formatObjects()));
    // The offset keeps its sign, so frame numbers can be moved down as well as up.
    settings.insert(QStringLiteral("offset"), QVariant::fromValue<qint64>(platform::integerValue(text("offsetField"))));
    settings.insert(QStringLiteral("padLength"), unsignedValue("padLengthField"));
    settings.insert(QStringLiteral("startFrame"), unsignedValue("reorderStartFrameField"));
    settings.insert(QStringLiteral("fileExt"), text("fileExtensionField"));
    settings.insert(QStringLiteral("prefix"), text("prefixField"));
    settings.insert(QStringLiteral("suffix"), text("suffixField"));
    settings.insert(QStringLiteral("addBeforeFrame"), state("suffixAddBeforeFrameCheck"));
    // Character counts and positions are passed on as the text typed, unlike the numbers above, so
    // an empty field stays distinct from 0.
    settings.insert(QStringLiteral("charCount"), text("removeCharCountField"));
    settings.insert(QStringLiteral("position"), text("insertCharsPosition"));
    // Removing and replacing a range keep their positions in fields of their own.
    const bool replacing = selectedTag() == tags::ReplaceCharactersInRange;
    settings.insert(QStringLiteral("rangeStart"),
                    text(replacing ? "replaceRangeStartPosition" : "removeCharRangeStartField"));
    settings.insert(QStringLiteral("rangeEnd"),
                    text(replacing ? "replaceRangeEndPosition" : "removeCharRangeEndField"));
    // The key "text" serves two tasks: it holds the replacement when a range is replaced and the
    // inserted characters otherwise.
    settings.insert(QStringLiteral("text"), text(replacing ? "replaceRangeText" : "insertCharsText"));
    return settings;
}

// Fills the controls of the selected task from the loaded settings; the other panes are left as
// they are. The tag must already be set. Nothing is stored or previewed here, so the caller
// follows up with changeTask.
void MyDocument::setSettingsFromDictionary(const QVariantMap &settings)
{
    const int tag = selectedTag();
    TWLog::appendLog(QStringLiteral("Loading saved settings from batch"));
    TWLog::appendLog(QStringLiteral("tag: %i"), tag);
    TWLog::appendLog(QStringLiteral("settings: %@"), settings);
    m_loadingSettings = true;
    const auto setText = [&](const char *name, const QString &key) {
        // A number is turned into its text, so 4 shows as "4", and a missing key empties the
        // field.
        if (QLineEdit *edit = field(QString::fromLatin1(name)))
            edit->setText(settings.value(key).toString());
    };
    const auto setState = [&](const char *name, const QString &key) {
        if (QCheckBox *box = checkBox(QString::fromLatin1(name)))
            box->setChecked(settings.value(key).toLongLong() != 0);
    };
    switch (tag) {
    case tags::FindAndReplace:
        setText("findStringField", QStringLiteral("find"));
        setText("replaceStringField", QStringLiteral("replace"));
        setState("findMatchCaseCheck", QStringLiteral("matchCase"));
        setState("findRegExCheck", QStringLiteral("regex"));
        setState("findIncludeExtension", QStringLiteral("includeExtension"));
        break;
    case tags::Conform: {
        QStringList objects;
        for (const QVariant &entry : settings.value(QStringLiteral("formatArray")).toList()) {
            const QVariantMap map = entry.toMap();
            // Each format entry is a map whose first value is the piece of the format. The test is
            // required because first() may not be called on an empty map.
            if (!map.isEmpty())
                objects.append(map.first().toString());
        }
        m_formatField->setObjectValue(objects);
        break;
    }
    case tags::OffsetNumbers:
        setText("offsetField", QStringLiteral("offset"));
        break;
    case tags::PadNumbers:
        setText("padLengthField", QStringLiteral("padLength"));
        break;
    case tags::ReorderFrames:
        setText("reorderStartFrameField", QStringLiteral("startFrame"));
        break;
    case tags::ChangeFileExtension:
        setText("fileExtensionField", QStringLiteral("fileExt"));
        break;
    case tags::AddPrefix:
        setText("prefixField", QStringLiteral("prefix"));
        break;
    case tags::AddSuffix:
        setText("suffixField", QStringLiteral("suffix"));
        setState("suffixAddBeforeFrameCheck", QStringLiteral("addBeforeFrame"));
        break;
    case tags::RemoveCharactersFromStart:
    // Both tasks show the same pane, so they share one field and one key.
    case tags::RemoveCharactersFromEnd:
        setText("removeCharCountField", QStringLiteral("charCount"));
        break;
    case tags::RemoveCharacterRange:
        setText("removeCharRangeStartField", QStringLiteral("rangeStart"));
        setText("removeCharRangeEndField", QStringLiteral("rangeEnd"));
        break;
    case tags::InsertCharactersAtPosition:
        setText("insertCharsPosition", QStringLiteral("position"));
        setText("insertCharsText", QStringLiteral("text"));
        break;
    case tags::ReplaceCharactersInRange:
        setText("replaceRangeStartPosition", QStringLiteral("rangeStart"));
        setText("replaceRangeEndPosition", QStringLiteral("rangeEnd"));
        setText("replaceRangeText", QStringLiteral("text"));
        break;
    default:
        break;
    }
    // From here on the signals of the controls reach settingsDidChange again.
    m_loadingSettings = false;
}

QStringList MyDocument::formatObjects() const
{
    // The field is made in buildPanes; before that the format is simply empty.
    return m_formatField ? m_formatField->objectValue() : QStringList();
}

void MyDocument::insertToken(const QString &name)
{
    if (!m_formatField)
        return;
    m_formatField->setObjectValue(formatObjectsInsertingToken(m_formatField->objectValue(), name));
    // Focus goes back to the field so that a separator can be typed straight after choosing a
    // token.
    m_formatField->setFocus();
}

QString MyDocument::displayStringForRepresentedObject(platform::TokenField &, const QString &object)
{
    // Three characters are cut from each end of a token: one of 14 characters shows the 8 starting
    // at index 3. Plain text is shown whole.
    return isFormatToken(object) ? object.mid(3, object.size() - 6) : object;
}

platform::TokenStyle MyDocument::styleForRepresentedObject(platform::TokenField &, const QString &object)
{
    // Uses the same test as displayStringForRepresentedObject, so an entry drawn as a rounded
    // token is also one whose text was shortened.
    return isFormatToken(object) ? platform::TokenStyle::Rounded : platform::TokenStyle::Plain;
}

QStringList MyDocument::shouldAddObjects(platform::TokenField &, const QStringList &, int)
{
    // The arguments are not used: the call serves as a sign that the format is being edited, and
    // the settings are read afresh from the controls.
    settingsDidChange();
    return {};
}

// ---- Actions -------------------------------------------------------------------------------------------------------

void MyDocument::import()
{
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(true);
    panel->setCanCreateDirectories(false);
    // The answer may come after the document is gone, hence the guarded pointer. The callback also
    // shares ownership of the panel, which keeps it alive to be asked for its URLs.
    QPointer<MyDocument> self(this);
    panel->beginSheetModalForWindow(m_mainWindow, [self, panel](int answer) {
        if (self && answer == platform::SavePanel::kOKButton)
            self->startAddingItems(panel->URLs());
    });
}

void MyDocument::importFolders()
{
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(true);
    panel->setCanCreateDirectories(true);
    QPointer<MyDocument> self(this);
    panel->beginSheetModalForWindow(m_mainWindow, [self, panel](int answer) {
        if (!self)
            return;
        if (answer == platform::SavePanel::kOKButton) {
            // The folders are added one after another within the callback, not through
            // startAddingItems as in import(), so the table, button and previews are brought up to
            // date by hand below.
            for (const QString &folder : panel->URLs())
                self->addFileToList(folder, true, true);
        }
        // The table comes first: enableDisableRenameButton looks at m_rows, which reloadTable
        // refreshes. This also runs after a cancelled panel.
        self->reloadTable();
        self->enableDisableRenameButton();
        self->generatePreviews();
    });
}

void MyDocument::remove()
{
    const QList<int> rows = m_fileTable->selectedRowIndexes();
    if (rows.isEmpty())
        return;
    removeItemsAtIndexes(rows);
    reloadTable();
    // The selected row numbers would now stand for files that moved up into the gaps.
    m_fileTable->clearSelection();
    enableDisableRenameButton();
    generatePreviews();
}

// Brings the previews up to date, asks for confirmation and then renames on another thread.
// m_confirming covers the time from the first click to the answer and must be cleared on every way
// out, or Rename would stay dead.
void MyDocument::process()
{
    // The previews are computed here while the window keeps serving events: a second click meanwhile is ignored.
    if (m_confirming)
        return;
    m_confirming = true;
    generatePreviewsOnThread();
    // Counted only after the previews are done, so the number in the question matches the current
    // list and settings.
    const int count = changedCount();
    if (count == 0) {
        m_confirming = false;
        TWAlert::alertSheetWithMessageText(QStringLiteral("No files need renaming"),
                                           QStringLiteral("You have not made any changes to the filenames."),
                                           m_mainWindow);
        return;
    }
    // The question is worded by count: 1 gives "1 file?" and 3 gives "3 files?". Anything but
    // answer 1 leaves the files alone.
    const int answer = ask(QStringLiteral("Are you sure you wish to rename %1 file%2?").arg(count).arg(plural(count)),
                           QStringLiteral("Rename"),
                           QStringLiteral("Cancel"),
                           QString(),
                           QStringLiteral("This cannot be undone."));
    m_confirming = false;
    if (answer != 1)
        return;
    // Begun before the thread starts, so there is no moment without cover, and balanced by the
    // endActivity that the thread sends to the main thread as its last step.
    platform::Application::beginActivity(); // no sudden end while files are being renamed
    // The document waits for its threads before it goes, so the run may use it to the end.
    startThread([this, count] {
        // Previews are requested again after the run because the files' names may have changed.
        startProcessing(count);
        generatePreviews();
        platform::MainThread::perform([] { platform::Application::endActivity(); }, false);
    });
}

void MyDocument::cancelProgress()
{
    // Raises a flag and returns at once; the rename run has to notice it and stop by itself.
    setProcessingCancelled(true);
}

void MyDocument::checkFrameGaps()
{
    // The result is a pair of headline and detail text for the alert. No file is renamed on this
    // path, which serves both the menu item and the button on the blank pane.
    const auto [message, text] = gapReportTexts(frameGaps());
    TWAlert::alertSheetWithMessageText(message, text, m_mainWindow);
    reloadTable();
}

// ---- Hooks of the batch --------------------------------------------------------------------------------------------

void MyDocument::onMain(std::function<void()> work, bool wait)
{
    // The pointer is tested on the main thread, right before the work runs, so work that was
    // queued without waiting is dropped if the document has gone meanwhile. Work that captures
    // local variables by reference must be sent with wait set to true, as in presentAlert.
    QPointer<MyDocument> self(this);
    platform::MainThread::perform(
        [self, work = std::move(work)] {
            if (self && self->m_mainWindow)
                work();
        },
        wait);
}

void MyDocument::addingWillStart()
{
    // Waits, so the spinner is on show before the adding goes on.
    onMain([this] { m_addingSpinner->show(); }, true);
}

void MyDocument::addingDidFinish()
{
    onMain(
        [this] {
            m_addingSpinner->hide();
            // The reload must come before the button is updated, since the button's state depends
            // on the refreshed m_rows.
            reloadTable();
            enableDisableRenameButton();
        },
        true);
}

void MyDocument::previewsWillStart()
{
    onMain([this] { m_previewSpinner->show(); }, true);
}

void MyDocument::previewsDidFinish()
{
    onMain(
        [this] {
            m_previewSpinner->hide();
            // Same order as in addingDidFinish. This also turns Rename on again after
            // startProgress disabled it, provided the list is not empty.
            reloadTable();
            enableDisableRenameButton();
        },
        true);
}

void MyDocument::listDidChange()
{
    // Does not wait, so the caller must not count on a refreshed table when this returns.
    onMain([this] { reloadTable(); }, false);
}

void MyDocument::startProgress(int maximum)
{
    // Reset before the sheet is prepared, so a count left by an earlier run cannot show up.
    m_progressValue = 0;
    onMain(
        [this, maximum] {
            // The sheet is made on the first run and reused later. Its cancel handler lives as
            // long as the sheet does, so it holds a guarded pointer to the document.
            if (!m_progressSheet) {
                m_progressSheet = std::make_unique<platform::ProgressSheet>();
                QPointer<MyDocument> self(this);
                m_progressSheet->setCancelHandler([self] {
                    if (self)
                        self->cancelProgress();
                });
            }
            m_progressSheet->setLabel(QStringLiteral("Renaming files..."));
            m_progressSheet->setIndeterminate(false);
            m_progressSheet->setMaxValue(maximum);
            m_progressSheet->setValue(0);
            if (!m_progressSheet->isVisible())
                m_progressSheet->show(m_mainWindow);
            // Prevents a second run from being started by the button; enableDisableRenameButton
            // gives it back.
            m_renameButton->setEnabled(false);
        },
        true);
}

void MyDocument::incrementProgress()
{
    // Counted on every call, even when no update is sent. If three files finish before the main
    // thread gets round to it, the first call queues an update, the other two return early, and
    // the bar goes straight to 3.
    ++m_progressValue;
    // One update on its way at a time: thousands of files do not queue thousands of repaints.
    if (m_progressUpdatePending.exchange(true))
        return;
    onMain(
        [this] {
            // Cleared before the value is read. A file finished in between then queues another
            // update; in the reverse order its count could go unshown.
            m_progressUpdatePending = false;
            if (m_progressSheet)
                m_progressSheet->setValue(m_progressValue.load());
        },
        false);
}

void MyDocument::endProgress()
{
    onMain(
        [this] {
            // The sheet may never have been made, or may be closed already, so both are checked.
            if (m_progressSheet && m_progressSheet->isVisible())
                m_progressSheet->end();
        },
        true);
}

void MyDocument::presentAlert(const QString &message, const QString &informativeText)
{
    QPointer<QWidget> window;
    // The window is read on the main thread, where it is set. Waiting is what allows the local
    // variable to be captured by reference; if there is no window, the variable stays null.
    onMain([this, &window] { window = m_mainWindow; }, true);
    TWAlert::alertSheetWithMessageText(message, informativeText, window);
}

void MyDocument::requestAttention()
{
    // Qt draws attention to the window in the platform's way and does nothing if it is already
    // active.
    onMain([this] { QApplication::alert(m_mainWindow); }, false);
}

// ---- The file table ------------------------------------------------------------------------------------------------

void MyDocument::reloadTable()
{
    // Row count and cell values are both taken from this list, so they agree with each other while
    // threads change the batch. It holds pointers to the items, so a newly computed preview is
    // still seen through it.
    m_rows = fileArray();
    // The list is refreshed even when the window has not been built and there is no table.
    if (!m_fileTable)
        return;
    m_fileTable->reloadData();
    // A reload drops the selection of rows that are gone without a selection change.
    selectionDidChange(*m_fileTable);
}

void MyDocument::enableDisableRenameButton()
{
    // Enabled as soon as there are files, whether or not a name would change; process() reports
    // when nothing needs renaming.
    if (m_renameButton)
        m_renameButton->setEnabled(!m_rows.isEmpty());
}

int MyDocument::numberOfRows(platform::TableView &table)
{
    Q_UNUSED(table);
    return static_cast<int>(m_rows.size());
}

QVariant MyDocument::objectValue(platform::TableView &table, const QString &column, int row)
{
    Q_UNUSED(table);
    // An index outside the current list yields an empty value instead of reading past the end.
    if (row < 0 || row >= m_rows.size())
        return {};
    const TWFileItem::Ptr &item = m_rows.at(row);
    if (column == kFilenameColumn) {
        const QString shown = item->displayName();
        // Read for every cell, so a changed preference takes effect at the next redraw. With any
        // value but 1, "/shots/a.1.jpg" is shown as "a.1.jpg".
        return platform::UserDefaults::standardUserDefaults().integerForKey(kShowFullSourcePathsKey) == 1
                   ? shown
                   : lastPathComponent(shown);
    }
    const TWFileItem::Ptr preview = item->previewObject();
    // The preview cell stays empty until a preview has been computed.
    return preview ? lastPathComponent(preview->fileName()) : QString();
}

void MyDocument::willDisplayCell(platform::TableView &table, platform::TableCell &cell, const QString &column, int row)
{
    Q_UNUSED(table);
    auto *textCell = dynamic_cast<TWImageTextCell *>(&cell);
    if (!textCell || row < 0 || row >= m_rows.size())
        return;
    const TWFileItem::Ptr &item = m_rows.at(row);
    // A column draws its rows with one cell object, so font and image are set anew for each row;
    // otherwise a bold name or caution mark would carry over to the next.
    QFont font = QApplication::font();
    if (column == kFilenameColumn) {
        textCell->setImage(platform::FileIcons::iconForFile(item->fullPath()).pixmap(16, 16).toImage());
    } else {
        const TWFileItem::Ptr preview = item->previewObject();
        const bool conflicting = preview && preview->isConflicting();
        // The empty image clears the mark left by a conflicting row drawn before.
        textCell->setImage(conflicting ? cautionImage() : QImage());
        // Bold marks a name that would change: "a.1.jpg" with the preview "a.001.jpg" is bold,
        // while an identical preview is plain. Folders are left out of the comparison.
        font.setBold(preview && lastPathComponent(preview->fileName()) != lastPathComponent(item->fileName()));
    }
    textCell->setFont(font);
}

void MyDocument::selectionDidChange(platform::TableView &table)
{
    // Called by the table and also directly by reloadTable, so the button is right even when the
    // selected rows have vanished.
    m_removeButton->setEnabled(!table.selectedRowIndexes().isEmpty());
}

} // namespace quillon
