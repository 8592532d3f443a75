/*
 * Builds the print panel and carries the user's choices between its widgets and a PrintOperation.
 * The constructor fills the widgets from the operation's PrintInfo and applyChoices writes them
 * back; changing the destination, paper or orientation does this at once, then sets up the preview
 * printer again and redraws. The preview has no page drawing of its own: it asks the operation to
 * render. Accessory views are borrowed as tabs, with their former parents kept in m_lentViews, and
 * giveBackViews returns them when the dialog finishes or is destroyed.
 */
#include "PrintDialog.h"

#include "PrintOperation.h"
#include "StandardFolders.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>

namespace platform {

namespace {
// Must stay row 0 of the destination box: the code recognises the PDF choice by that index, not by
// this text.
const char *const kSaveAsPDF = "Save as PDF";
}

PrintDialog::PrintDialog(PrintOperation &operation, QWidget *parent)
    : QDialog(parent)
    , m_operation(operation)
    , m_previewPrinter(std::make_unique<QPrinter>(QPrinter::ScreenResolution))
{
    setWindowTitle(operation.jobTitle().isEmpty() ? QStringLiteral("Print")
                                                  : QStringLiteral("Print “%1”").arg(operation.jobTitle()));
    const PrintInfo &info = operation.printInfo();
    info.applyTo(*m_previewPrinter);

    m_preview = new QPrintPreviewWidget(m_previewPrinter.get(), this);
    m_preview->setMinimumSize(380, 460);
    m_preview->fitInView();
    // The widget emits this when it is first shown and after updatePreview. The drawing goes into
    // its page pictures, not to paper.
    connect(m_preview, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter *printer) {
        ++m_previewDraws;
        m_operation.render(*printer);
    });

    m_tabs = new QTabWidget(this);
    auto *printerTab = new QWidget;
    auto *form = new QFormLayout(printerTab);
    m_destination = new QComboBox(printerTab);
    m_destination->addItem(QString::fromLatin1(kSaveAsPDF));
    for (const QString &name : QPrinterInfo::availablePrinterNames())
        m_destination->addItem(name);
    const QString printerName = info.value(PrintInfo::kPrinterName).toString();
    // findText gives -1 for a printer that is gone and 0 for the PDF row, so only a result above 0
    // selects the remembered printer. Otherwise a spooled job falls back to row 1, the first
    // printer listed; with no printers the box stays on row 0.
    if (!info.savesToFile() && !printerName.isEmpty() && m_destination->findText(printerName) > 0)
        m_destination->setCurrentText(printerName);
    else if (!info.savesToFile() && m_destination->count() > 1)
        m_destination->setCurrentIndex(1);
    form->addRow(QStringLiteral("Printer:"), m_destination);

    auto *fileRow = new QHBoxLayout;
    m_file = new QLineEdit(printerTab);
    QString file = info.value(PrintInfo::kJobSavingURL).toString();
    if (file.isEmpty()) {
        const QString name = operation.jobTitle().isEmpty() ? QStringLiteral("Untitled") : operation.jobTitle();
        // A slash in the title would be read as a folder, so "Q1/Q2" becomes "Q1-Q2.pdf" in the
        // Documents folder.
        file = StandardFolders::path(Folder::Documents, Domain::User) + QLatin1Char('/')
               + QString(name).replace(QLatin1Char('/'), QLatin1Char('-')) + QStringLiteral(".pdf");
    }
    m_file->setText(file);
    m_chooseFile = new QPushButton(QStringLiteral("Choose…"), printerTab);
    connect(m_chooseFile, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save as PDF"), m_file->text(), QStringLiteral("PDF (*.pdf)"));
        // Cancelling the file dialog returns an empty string, and the path already in the field is
        // kept.
        if (!chosen.isEmpty())
            m_file->setText(chosen);
    });
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(m_chooseFile);
    form->addRow(QStringLiteral("File:"), fileRow);

    m_copies = new QSpinBox(printerTab);
    m_copies->setRange(1, 999);
    // The range has to be set first: a new spin box stops at 99, so a stored 150 would be cut. A
    // stored 0 shows as 1.
    m_copies->setValue(qMax(1, info.value(PrintInfo::kCopies, 1).toInt()));
    form->addRow(QStringLiteral("Copies:"), m_copies);
    m_paper = new QComboBox(printerTab);
    m_paper->addItems({QStringLiteral("A4"), QStringLiteral("Letter"), QStringLiteral("Legal")});
    // A combo box that is not editable ignores text missing from its list, so an unlisted paper
    // name leaves A4 selected.
    if (info.dictionary().contains(PrintInfo::kPaperName))
        m_paper->setCurrentText(info.value(PrintInfo::kPaperName).toString());
    form->addRow(QStringLiteral("Paper Size:"), m_paper);
    m_orientation = new QComboBox(printerTab);
    m_orientation->addItems({QStringLiteral("Portrait"), QStringLiteral("Landscape")});
    m_orientation->setCurrentIndex(info.value(PrintInfo::kOrientation).toInt() == 1 ? 1 : 0);
    form->addRow(QStringLiteral("Orientation:"), m_orientation);
    m_tabs->addTab(printerTab, QStringLiteral("Printer"));

    for (PrintPanelAccessory *accessory : operation.accessoryControllers()) {
        QWidget *view = accessory->view();
        if (!view)
            continue;
        // The tab shows the view when it is chosen; shown now, it would be painted over the Printer tab.
        m_lentViews.append(LentView{view, view->parentWidget()});
        // addTab gives the view a new parent, which is why the old one had to be recorded before
        // this call.
        m_tabs->addTab(view, accessory->title());
        connect(accessory, &PrintPanelAccessory::previewNeedsUpdate, this, &PrintDialog::updatePreview);
    }

    auto *buttons = new QDialogButtonBox(this);
    m_cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    m_printButton = buttons->addButton(QStringLiteral("Print"), QDialogButtonBox::AcceptRole);
    m_printButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *columns = new QHBoxLayout;
    columns->addWidget(m_preview, 3);
    columns->addWidget(m_tabs, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(columns, 1);
    layout->addWidget(buttons);
    resize(860, 560);

    // The print info is updated first because the preview printer is set up from it. Copies and
    // the file name trigger nothing here; they are picked up whenever applyChoices next runs, at
    // the latest after the panel is accepted.
    auto choicesChanged = [this] {
        applyChoices();
        m_operation.printInfo().applyTo(*m_previewPrinter);
        updatePreview();
    };
    // Connected after the initial selections, so that filling the boxes does not write back into
    // the print info.
    connect(m_destination, &QComboBox::currentIndexChanged, this, [this, choicesChanged] {
        showsFile(m_destination->currentIndex() == 0);
        choicesChanged();
    });
    connect(m_paper, &QComboBox::currentIndexChanged, this, choicesChanged);
    connect(m_orientation, &QComboBox::currentIndexChanged, this, choicesChanged);
    // No handler was connected when the first destination was selected, so the file row and button
    // text are set directly.
    showsFile(m_destination->currentIndex() == 0);
}

PrintDialog::~PrintDialog()
{
    // Covers a panel destroyed without passing through done. After done the list is empty and this
    // does nothing.
    giveBackViews();
}

void PrintDialog::done(int result)
{
    // Both accept and reject arrive here. The views go back before QDialog::done emits finished,
    // because a handler of that signal may delete the operation and run the caller's callback.
    giveBackViews();
    QDialog::done(result);
}

void PrintDialog::giveBackViews()
{
    // The accessories' views belong to their documents.
    for (const LentView &lent : std::as_const(m_lentViews)) {
        if (!lent.view)
            continue;
        // Looked up afresh for each view, since removing a tab shifts the ones after it. removeTab
        // does not delete the page.
        const int index = m_tabs->indexOf(lent.view);
        if (index >= 0)
            m_tabs->removeTab(index);
        lent.view->hide();
        // A view still parented inside the dialog would be deleted with it. If the former parent
        // was null or has since been deleted, the view ends up without a parent.
        lent.view->setParent(lent.owner);
    }
    m_lentViews.clear();
}

void PrintDialog::showsFile(bool shows)
{
    m_file->setEnabled(shows);
    m_chooseFile->setEnabled(shows);
    // Only the label changes; the button keeps its accept role for both destinations.
    m_printButton->setText(shows ? QStringLiteral("Save") : QStringLiteral("Print"));
}

void PrintDialog::applyChoices()
{
    PrintInfo &info = m_operation.printInfo();
    // Only the chosen destination's key is written, so the other one's printer name or file path
    // stays in the info as it was.
    if (m_destination->currentIndex() == 0) {
        info.setValue(PrintInfo::kJobDisposition, PrintInfo::kSaveJob);
        info.setValue(PrintInfo::kJobSavingURL, QDir::cleanPath(m_file->text()));
    } else {
        info.setValue(PrintInfo::kJobDisposition, PrintInfo::kSpoolJob);
        info.setValue(PrintInfo::kPrinterName, m_destination->currentText());
    }
    info.setValue(PrintInfo::kCopies, m_copies->value());
    info.setValue(PrintInfo::kPaperName, m_paper->currentText());
    // The row number is the stored value: applyTo reads 1 as landscape and anything else as
    // portrait.
    info.setValue(PrintInfo::kOrientation, m_orientation->currentIndex());
}

void PrintDialog::updatePreview()
{
    m_preview->updatePreview();
}

} // namespace platform
