/*
 * Shows the metadata field records as an editable table with a preview of the destination folder
 * pattern beneath it. The records stay in TWMetadataController: the table's data source calls are
 * passed on to it, and it answers through hooks that reload the table, open a row for editing,
 * raise an alert or change the preview. The view owns the controller and the hooks capture the
 * view, so neither may be used once the view is gone. Construction has a fixed order: widgets,
 * hooks, controller, and the data source after these.
 */
#include "MetadataFieldsView.h"

#include "ChoiceCells.h"
#include "PathControl.h"
#include "TWAlert.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kellicot {

namespace {

// Width held back from the path when it has to shrink: kLabelGap (10) between label and path, and
// the remaining 20 to the left of the label.
constexpr int kPreviewRightSlack = 30;
constexpr int kLabelGap = 10;

} // namespace

// mainWindow is kept as a bare pointer and may be null; when given, it has to outlive the view,
// because alerts use it later.
MetadataFieldsView::MetadataFieldsView(KellicotPreferences &preferences,
                                       QWidget *mainWindow,
                                       std::function<void()> populateMetadataColumns,
                                       QWidget *parent,
                                       const QString &metadataPlistPath)
    : QWidget(parent)
    , m_mainWindow(mainWindow)
{
    auto *layout = new QVBoxLayout(this);
    m_table = new platform::TableView(this);
    m_table->addTableColumn(QStringLiteral("title"), QStringLiteral("Title"), 130, nullptr, true);
    // The titles of this cell are fixed here, unlike those of the key cell below, which
    // willDisplayCell fills.
    auto *typeCell = new platform::PopUpButtonCell(m_table);
    typeCell->setItems({QStringLiteral("Text"),
                        QStringLiteral("Value"),
                        QStringLiteral("Running Number"),
                        QStringLiteral("Timestamp"),
                        QStringLiteral("Date"),
                        QStringLiteral("User Name")});
    m_table->addTableColumn(QStringLiteral("type"), QStringLiteral("Type"), 130, typeCell, true);
    m_table->addTableColumn(QStringLiteral("defaultVal"), QStringLiteral("Default Value"), 110, nullptr, true);
    // The identifiers reach the controller unchanged as the column argument of objectValue,
    // setObjectValue and isCellEditable, so renaming one here needs the same change there.
    for (const auto &[key, title] : {std::pair{"visible", "Visible"},
                                     std::pair{"useInPath", "Path"},
                                     std::pair{"useInSpreadsheet", "Spreadsheet"}}) {
        auto *check = new platform::ButtonCell(m_table);
        m_table->addTableColumn(QString::fromLatin1(key), QString::fromLatin1(title), 70, check, true);
    }
    m_keyCell = new platform::PopUpButtonCell(m_table);
    m_table->addTableColumn(QStringLiteral("qtMetadataKey"), QStringLiteral("QuickTime Key"), 170, m_keyCell, true);
    m_table->setAllowsMultipleSelection(true);
    layout->addWidget(m_table, 1);

    auto *buttons = new QHBoxLayout;
    auto *add = new QPushButton(QStringLiteral("+"), this);
    add->setObjectName(QStringLiteral("add"));
    auto *remove = new QPushButton(QStringLiteral("-"), this);
    remove->setObjectName(QStringLiteral("remove"));
    add->setFixedWidth(32);
    remove->setFixedWidth(32);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // The container has no layout: layoutPathPreview places label and path by hand, so the minimum
    // height must be set explicitly.
    m_container = new QWidget(this);
    m_container->setMinimumHeight(28);
    m_label = new QLabel(QStringLiteral("Destination folders:"), m_container);
    m_pathControl = new platform::PathControl(m_container);
    layout->addWidget(m_container);

    TWMetadataController::Hooks hooks;
    hooks.alert = [this](const QString &message, const QString &information) {
        // window() is asked when the alert appears, not now, since the view may be put into
        // another window after construction.
        TWAlert::alertSheetWithMessageText(message, information, m_mainWindow ? m_mainWindow : window());
    };
    hooks.populateMetadataColumns = std::move(populateMetadataColumns);
    hooks.reloadTable = [this] { m_table->reloadData(); };
    // The reload comes first so that a row just added is in the table before it is selected and
    // its title cell opened.
    hooks.editRow = [this](int row) {
        m_table->reloadData();
        m_table->selectRowIndexes({row}, false);
        m_table->editColumn(0, row);
    };
    // A new pattern changes the path control's size hint, so the two widgets have to be placed
    // again.
    hooks.showPathPreview = [this](const QString &pattern) {
        m_pathControl->setPath(pattern);
        layoutPathPreview();
    };
    m_controller = std::make_unique<TWMetadataController>(preferences, std::move(hooks));
    m_controller->awakeFromNib(metadataPlistPath);
    // Set after m_controller, because the data source methods dereference it without a check.
    m_table->setDataSource(this);
    QObject::connect(add, &QPushButton::clicked, this, [this] { m_controller->add(); });
    QObject::connect(
        remove, &QPushButton::clicked, this, [this] { m_controller->remove(m_table->selectedRowIndexes()); });
    m_controller->updatePathPreview();
}

// Members are destroyed before QWidget deletes the child widgets, so the table would outlive
// m_controller for a moment; detaching it keeps it from asking for rows then.
MetadataFieldsView::~MetadataFieldsView()
{
    m_table->setDataSource(nullptr);
}

void MetadataFieldsView::updatePathPreview()
{
    m_controller->updatePathPreview();
}

// Puts the path flush right and the label to its left. With a container 600 wide, a label of 120
// and a path of 300, the path starts at 300 and the label at 170; a path of 500 is cut to 450 and
// starts at 150, the label at 20.
void MetadataFieldsView::layoutPathPreview()
{
    const int containerWidth = m_container->width();
    const int labelWidth = m_label->sizeHint().width();
    // The lower bound matters in a narrow container: 100 wide with a label of 120 would give the
    // path a width of -50.
    const int width
        = std::max(0, std::min(m_pathControl->sizeHint().width(), containerWidth - labelWidth - kPreviewRightSlack));
    const int height = m_pathControl->sizeHint().height();
    const int top = std::max(0, (m_container->height() - height) / 2);
    m_pathControl->setGeometry(containerWidth - width, top, width, height);
    m_label->setGeometry(containerWidth - width - kLabelGap - labelWidth, top, labelWidth, height);
}

void MetadataFieldsView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPathPreview();
}

int MetadataFieldsView::numberOfRows(platform::TableView &)
{
    return m_controller->numberOfRows();
}

QVariant MetadataFieldsView::objectValue(platform::TableView &, const QString &column, int row)
{
    return m_controller->objectValue(column, row);
}

void MetadataFieldsView::setObjectValue(platform::TableView &, const QVariant &value, const QString &column, int row)
{
    m_controller->setObjectValue(value, column, row);
    // Redraws from the controller, so the table shows the values it holds now and not the text
    // just entered.
    m_table->reloadData();
}

bool MetadataFieldsView::shouldEditTableColumn(platform::TableView &, const QString &column, int row)
{
    return m_controller->isCellEditable(column, row);
}

void MetadataFieldsView::willDisplayCell(platform::TableView &,
                                         platform::TableCell &cell,
                                         const QString &column,
                                         int row)
{
    // The key titles are fetched anew at each display, so the pop-up follows changes in the
    // controller's list.
    if (column == QLatin1String(TWMetadataController::kQTMetadataKeyColumn))
        m_keyCell->setItems(m_controller->keyPopupTitles());
    // A column's cell object serves all its rows, so the state must be set both ways; otherwise a
    // row would inherit that of the row drawn before it.
    cell.setEnabled(m_controller->isCellEditable(column, row));
}

} // namespace kellicot
