/*
 * Turns a text document into printed pages or a PDF, with or without the print panel. runOperation
 * blocks until the job is done, while runOperationModalForWindow takes over the operation, returns
 * once the panel is open and reports through a callback. Both end in print, which sets up a
 * QPrinter from the PrintInfo and hands it to render; the panel's preview uses render as well, so
 * both share one layout path. The panel's choices must be in the PrintInfo before print runs.
 * m_dialog points to the open panel and has to be cleared when that panel ends, because the
 * destructor deletes what it points to.
 */
#include "PrintOperation.h"

#include "PrintDialog.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>
#include <QTimer>

namespace platform {

namespace {

// Shared by all operations. When set, it receives the panel from both ways of running one.
std::function<void(PrintDialog &)> g_presentationObserver;

// Matching ignores case, and a name other than Letter or Legal falls back to A4.
QPageSize pageSizeNamed(const QString &name)
{
    if (name.compare(QLatin1String("Letter"), Qt::CaseInsensitive) == 0)
        return QPageSize(QPageSize::Letter);
    if (name.compare(QLatin1String("Legal"), Qt::CaseInsensitive) == 0)
        return QPageSize(QPageSize::Legal);
    return QPageSize(QPageSize::A4);
}

} // namespace

// ---- PrintInfo ------------------------------------------------------------------------------------------------

void PrintInfo::applyTo(QPrinter &printer) const
{
    // The format is set in both branches because the panel applies the info to the same preview
    // printer again each time the destination changes.
    if (savesToFile()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(m_dictionary.value(kJobSavingURL).toString());
    } else {
        printer.setOutputFormat(QPrinter::NativeFormat);
        const QString name = m_dictionary.value(kPrinterName).toString();
        if (!name.isEmpty())
            printer.setPrinterName(name);
    }
    const int copies = m_dictionary.value(kCopies, 1).toInt();
    printer.setCopyCount(copies > 0 ? copies : 1);
    // Without a stored paper name the printer keeps its own page size.
    if (m_dictionary.contains(kPaperName))
        printer.setPageSize(pageSizeNamed(m_dictionary.value(kPaperName).toString()));
    printer.setPageOrientation(m_dictionary.value(kOrientation).toInt() == 1 ? QPageLayout::Landscape
                                                                             : QPageLayout::Portrait);
}

// ---- PrintPanelAccessory --------------------------------------------------------------------------------------

QString PrintPanelAccessory::title() const
{
    QWidget *accessoryView = view();
    if (accessoryView && !accessoryView->windowTitle().isEmpty())
        return accessoryView->windowTitle();
    return QStringLiteral("Settings");
}

// ---- PrintOperation -------------------------------------------------------------------------------------------

PrintOperation::PrintOperation(QTextDocument *view, const PrintInfo &info)
    : m_view(view)
    , m_printInfo(info)
{}

PrintOperation::~PrintOperation()
{
    // Both ways of running the panel reset m_dialog when it ends, so normally this deletes null,
    // which does nothing.
    delete m_dialog;
}

std::unique_ptr<PrintOperation> PrintOperation::printOperationWithView(QTextDocument *view, const PrintInfo &info)
{
    return std::unique_ptr<PrintOperation>(new PrintOperation(view, info));
}

void PrintOperation::addAccessoryController(PrintPanelAccessory *accessory)
{
    if (accessory && !m_accessories.contains(accessory))
        m_accessories.append(accessory);
}

QList<PrintPanelAccessory *> PrintOperation::accessoryControllers() const
{
    // The list holds guarded pointers and does not own the accessories; those deleted in the
    // meantime are left out of the result.
    QList<PrintPanelAccessory *> accessories;
    for (const QPointer<PrintPanelAccessory> &accessory : m_accessories) {
        if (accessory)
            accessories.append(accessory);
    }
    return accessories;
}

void PrintOperation::setPresentationObserverForTesting(std::function<void(PrintDialog &)> observer)
{
    g_presentationObserver = std::move(observer);
}

// Returns the number of pages drawn, or 0 if there is no document or painting cannot start.
int PrintOperation::render(QPrinter &printer) const
{
    if (!m_view)
        return 0;
    QPainter painter;
    if (!painter.begin(&printer))
        return 0;
    // A copy laid out for the paper: the page on show keeps its own layout.
    std::unique_ptr<QTextDocument> document(m_view->clone());
    // Makes the layout measure text at the printer's resolution, so the sizes below are in the
    // same device pixels the painter uses.
    document->documentLayout()->setPaintDevice(&printer);
    const QRectF paper = printer.pageLayout().paintRectPixels(printer.resolution());
    const qreal width = paper.width();
    QFont small = document->defaultFont();
    small.setPointSizeF(9);
    const QFontMetricsF metrics(small, &printer);
    // Header and footer each reserve two lines. With a line spacing of 15 and a paper height of
    // 1000, the band is 30 and the body 1000 - 60 = 940; without them the body has the full 1000.
    const qreal band = m_printInfo.headerAndFooter() ? metrics.lineSpacing() * 2 : 0;
    const qreal bodyHeight = qMax<qreal>(1, paper.height() - 2 * band);
    document->setPageSize(QSizeF(width, bodyHeight));
    // An empty document still yields one page, so a result of 0 is left to mean failure.
    const int pages = qMax(1, document->pageCount());
    // Taken once, so the pages of one job show the same time.
    const QString date = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    for (int page = 0; page < pages; ++page) {
        // begin has already opened the first page; calling newPage for it would put out a blank
        // sheet.
        if (page > 0)
            printer.newPage();
        painter.save();
        // The layout is one tall strip, moved up until the wanted slice sits below the header
        // band. With a band of 30 and a body of 940, page index 1 shifts by 30 - 940 = -910, which
        // puts strip position 940 at 30.
        painter.translate(0, band - page * bodyHeight);
        // In strip coordinates, since the painter is already translated. It keeps neighbouring
        // slices out of the bands.
        const QRectF clip(0, page * bodyHeight, width, bodyHeight);
        painter.setClipRect(clip);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
        // Text without a colour of its own uses this palette entry; a light text colour from a
        // dark theme would be hard to read on paper.
        context.palette.setColor(QPalette::Text, Qt::black);
        document->documentLayout()->draw(&painter, context);
        painter.restore();
        // The restore above undid the shift and the clip, so these rectangles are measured from
        // the top of the printable area.
        if (band > 0) {
            painter.save();
            painter.setFont(small);
            painter.setPen(Qt::black);
            const QRectF header(0, 0, width, metrics.height());
            painter.drawText(header, Qt::AlignLeft | Qt::AlignTop, m_jobTitle);
            painter.drawText(header, Qt::AlignRight | Qt::AlignTop, date);
            const QRectF footer(0, paper.height() - metrics.height(), width, metrics.height());
            painter.drawText(
                footer, Qt::AlignHCenter | Qt::AlignBottom, QStringLiteral("Page %1 of %2").arg(page + 1).arg(pages));
            painter.restore();
        }
    }
    painter.end();
    return pages;
}

bool PrintOperation::print()
{
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setDocName(m_jobTitle);
    printer.setCreator(QStringLiteral("Corvina"));
    m_printInfo.applyTo(printer);
    if (printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty())
        return false;
    if (!printer.isValid())
        return false;
    return render(printer) > 0;
}

bool PrintOperation::runOperation()
{
    if (m_showsPrintPanel) {
        PrintDialog dialog(*this, nullptr);
        m_dialog = &dialog;
        if (g_presentationObserver) {
            // exec blocks, so the observer is queued to run inside its event loop. With the dialog
            // as context, the call is dropped if the dialog is destroyed first, and the observer
            // is tested again because it may have been replaced by then.
            QTimer::singleShot(0, &dialog, [&dialog] {
                if (g_presentationObserver)
                    g_presentationObserver(dialog);
            });
        }
        const int answer = dialog.exec();
        // The dialog lives on the stack, so a pointer left here would make the destructor delete
        // it a second time.
        m_dialog = nullptr;
        if (answer != QDialog::Accepted)
            return false;
        // The closed dialog's widgets still hold their values here, including copies and the file
        // name.
        dialog.applyChoices();
    }
    return print();
}

void PrintOperation::runOperationModalForWindow(std::unique_ptr<PrintOperation> operation,
                                                QWidget *window,
                                                std::function<void(bool success)> didRun)
{
    // Each path below must delete it exactly once: at once without a panel, otherwise in the
    // finished handler.
    PrintOperation *running = operation.release(); // lives until the panel ends
    if (!running->m_showsPrintPanel) {
        const bool printed = running->print();
        delete running;
        if (didRun)
            didRun(printed);
        return;
    }
    auto *dialog = new PrintDialog(*running, window);
    running->m_dialog = dialog;
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // didRun is captured by value because this function returns while the panel is still open.
    QObject::connect(dialog, &QDialog::finished, dialog, [running, dialog, didRun](int result) {
        bool printed = false;
        if (result == QDialog::Accepted) {
            dialog->applyChoices();
            printed = running->print();
        }
        // Must come before the delete below, or the destructor would delete the dialog while it is
        // still emitting finished.
        running->m_dialog = nullptr;
        // The panel goes later; from now on the accessories' changes no longer reach its preview.
        for (PrintPanelAccessory *accessory : running->accessoryControllers())
            QObject::disconnect(accessory, nullptr, dialog, nullptr);
        // Deferred because this runs inside the dialog's own signal. The dialog outlives the
        // operation it refers to, so nothing may make it use that operation after the delete
        // below.
        dialog->deleteLater();
        delete running;
        // Called last, when the operation is already gone; the callback gets only the result,
        // which is false after a cancel.
        if (didRun)
            didRun(printed);
    });
    dialog->open();
    // open returns at once, so no timer is needed to reach the observer while the panel is up.
    if (g_presentationObserver)
        g_presentationObserver(*dialog);
}

} // namespace platform
