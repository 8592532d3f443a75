/*
 * Keeps one picker at a time in a static pointer that owns the loader, which in turn owns its
 * window. Showing it replaces the previous picker, builds the window, then fills the table, which
 * asks the loader for its rows. Cancel, Escape and the title bar all end in closeDialog(), which
 * only hides the window, so the loader and its list stay readable until the next showing. Opening
 * copies the chosen paths, hides the window and hands the paths on one by one.
 */
#include "TWFCPProjectLoader.h"

#include "Alert.h"
#include "DocumentController.h"
#include "TWAppleEvents.h"
#include "TWImageTextCell.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString kPathColumn = QStringLiteral("path");

// currentLoader() hands out this pointer's raw value, which stops being valid once
// showOpenDialog() replaces the loader.
std::unique_ptr<TWFCPProjectLoader> &shownLoader()
{
    static std::unique_ptr<TWFCPProjectLoader> loader;
    return loader;
}

// The picker's window tells its loader when it closes.
class LoaderWindow : public QDialog
{
public:
    explicit LoaderWindow(TWFCPProjectLoader *loader)
        : m_loader(loader)
    {}

protected:
    void closeEvent(QCloseEvent *event) override
    {
        m_loader->windowWillClose();
        QDialog::closeEvent(event);
    }
    // QDialog calls this on Escape. The base version is not called, so no dialog result is set and
    // no rejected signal is sent.
    void reject() override { m_loader->closeDialog(); }

private:
    TWFCPProjectLoader *m_loader = nullptr;
};

} // namespace

TWFCPProjectLoader::TWFCPProjectLoader() = default;

TWFCPProjectLoader::~TWFCPProjectLoader()
{
    // The QPointer reads as null if the window is already gone. The table and buttons are the
    // window's children and are deleted with it.
    if (m_window) {
        m_window->hide();
        delete m_window;
    }
}

void TWFCPProjectLoader::showOpenDialog()
{
    std::unique_ptr<TWFCPProjectLoader> &loader = shownLoader();
    if (loader)
        loader->closeDialog();
    loader.reset(new TWFCPProjectLoader());
    // The window has to be built first, as awakeFromNib() uses the table, button and window
    // without checking them.
    loader->buildWindow();
    loader->awakeFromNib();
}

TWFCPProjectLoader *TWFCPProjectLoader::currentLoader()
{
    return shownLoader().get();
}

void TWFCPProjectLoader::buildWindow()
{
    auto *window = new LoaderWindow(this);
    window->setObjectName(QStringLiteral("TWFCPProjectLoader"));
    window->setWindowTitle(QStringLiteral("Open Final Cut Pro Project"));
    window->resize(560, 320);

    m_tableView = new platform::TableView(window);
    m_tableView->addTableColumn(kPathColumn, QStringLiteral("Open Projects"), 520, new TWImageTextCell());
    m_tableView->setAllowsMultipleSelection(true);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->setDataSource(this);

    auto *cancel = new QPushButton(QStringLiteral("Cancel"), window);
    m_openButton = new QPushButton(QStringLiteral("Open"), window);
    m_openButton->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, [this] { closeDialog(); });
    connect(m_openButton, &QPushButton::clicked, this, [this] { openProject(); });

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_openButton);
    auto *layout = new QVBoxLayout(window);
    layout->addWidget(m_tableView);
    layout->addLayout(buttons);
    m_window = window;
}

void TWFCPProjectLoader::awakeFromNib()
{
    // Getting no list is treated like an empty one, so the picker still appears, with no rows and
    // Open disabled.
    m_projectArray = TWAppleEvents::listOfOpenFCPProjects().value_or(QStringList());
    m_tableView->reloadData();
    m_openButton->setEnabled(!m_projectArray.isEmpty());
    // Qt does not apply a change of modality to a visible window, so this precedes show(), which
    // returns at once without waiting for a choice.
    m_window->setWindowModality(Qt::ApplicationModal);
    m_window->show();
    m_window->raise();
    m_modalSession = true;
}

void TWFCPProjectLoader::windowWillClose()
{
    closeDialog();
}

void TWFCPProjectLoader::closeDialog()
{
    m_modalSession = false;
    if (m_window)
        m_window->hide();
}

void TWFCPProjectLoader::openProject()
{
    const QList<int> rows = m_tableView->selectedRowIndexes();
    if (rows.isEmpty())
        return;
    QStringList paths;
    for (const int row : rows) {
        if (row >= 0 && row < m_projectArray.size())
            paths.append(m_projectArray[row]);
    }
    closeDialog();
    platform::DocumentController &documents = platform::DocumentController::sharedDocumentController();
    for (const QString &path : std::as_const(paths)) {
        QString error;
        if (!documents.openDocumentWithContentsOfURL(path, true, &error)) {
            platform::Alert alert(QStringLiteral("Error loading project"), QString(), QString(), QString(), error);
            alert.runModal();
        }
    }
}

int TWFCPProjectLoader::numberOfRows(platform::TableView &)
{
    return static_cast<int>(m_projectArray.size());
}

QVariant TWFCPProjectLoader::objectValue(platform::TableView &, const QString &, int row)
{
    // value() gives an empty string for a row outside the list.
    return m_projectArray.value(row);
}

void TWFCPProjectLoader::willDisplayCell(platform::TableView &, platform::TableCell &cell, const QString &, int row)
{
    auto *imageCell = qobject_cast<TWImageTextCell *>(&cell);
    if (!imageCell)
        return;
    static QFileIconProvider icons;
    imageCell->setImage(icons.icon(QFileInfo(m_projectArray.value(row))).pixmap(16, 16).toImage());
}
