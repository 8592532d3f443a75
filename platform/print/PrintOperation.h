#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class QPrinter;
#include <QTextDocument>
class QWidget;

namespace platform {

// The settings of one print: the attributes kept in a dictionary under the names the programs store and pass
// around, plus the layout choices of the operation.
class PrintInfo
{
public:
    static inline const QString kHeaderAndFooter = QStringLiteral("NSPrintHeaderAndFooter"); // job title, date, page
    static inline const QString kJobDisposition = QStringLiteral("NSJobDisposition");
    static inline const QString kSpoolJob = QStringLiteral("NSPrintSpoolJob"); // to the printer (the default)
    static inline const QString kSaveJob = QStringLiteral("NSPrintSaveJob");   // to the PDF file kJobSavingURL
    static inline const QString kJobSavingURL = QStringLiteral("NSJobSavingURL");
    static inline const QString kPrinterName = QStringLiteral("NSPrinterName");
    static inline const QString kCopies = QStringLiteral("NSCopies");
    static inline const QString kOrientation = QStringLiteral("NSOrientation"); // 0 portrait, 1 landscape
    static inline const QString kPaperName = QStringLiteral("NSPaperName");     // "A4", "Letter", "Legal"

    enum class Pagination { Auto = 0, Fit = 1, Clip = 2 };

    PrintInfo() = default;
    explicit PrintInfo(const QVariantMap &dictionary)
        : m_dictionary(dictionary)
    {}

    QVariantMap dictionary() const { return m_dictionary; }
    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const
    {
        return m_dictionary.value(key, fallback);
    }
    void setValue(const QString &key, const QVariant &value) { m_dictionary.insert(key, value); }
    bool headerAndFooter() const { return m_dictionary.value(kHeaderAndFooter).toBool(); }
    bool savesToFile() const { return m_dictionary.value(kJobDisposition).toString() == kSaveJob; }

    bool isVerticallyCentered() const { return m_verticallyCentered; }
    void setVerticallyCentered(bool centered) { m_verticallyCentered = centered; }
    Pagination horizontalPagination() const { return m_horizontalPagination; }
    void setHorizontalPagination(Pagination pagination) { m_horizontalPagination = pagination; }

    // A printer set up from the attributes: the PDF file or the named printer, copies, paper and orientation.
    void applyTo(QPrinter &printer) const;

private:
    QVariantMap m_dictionary;
    bool m_verticallyCentered = true;
    Pagination m_horizontalPagination = Pagination::Auto;
};

// An accessory of the print panel: a settings view shown as a tab of its own. Emitting previewNeedsUpdate makes an
// open panel draw its preview again.
class PrintPanelAccessory : public QObject
{
    Q_OBJECT
public:
    explicit PrintPanelAccessory(QObject *parent = nullptr)
        : QObject(parent)
    {}
    virtual QWidget *view() const = 0;
    // The tab's title: the view's window title, else "Settings".
    virtual QString title() const;
    // The lines the accessory adds to the panel's summary (empty records add nothing).
    virtual QList<QVariantMap> localizedSummaryItems() const { return {}; }

signals:
    void previewNeedsUpdate();
};

class PrintDialog;

// Prints a rendered page (a text document laid out from HTML) with a print info: straight to the printer or the
// PDF file the info names, or through the print panel (a preview of the pages, the printer, paper and copies, and
// a tab per accessory). Pages are laid out to the width of the paper; with header and footer each page carries
// the job title and the date above and its number below. Main thread only.
class PrintOperation
{
public:
    static std::unique_ptr<PrintOperation> printOperationWithView(QTextDocument *view, const PrintInfo &info);
    ~PrintOperation();
    PrintOperation(const PrintOperation &) = delete;
    PrintOperation &operator=(const PrintOperation &) = delete;

    QTextDocument *view() const { return m_view; }
    PrintInfo &printInfo() { return m_printInfo; }
    const PrintInfo &printInfo() const { return m_printInfo; }
    QString jobTitle() const { return m_jobTitle; }
    void setJobTitle(const QString &title) { m_jobTitle = title; }
    bool showsPrintPanel() const { return m_showsPrintPanel; }
    void setShowsPrintPanel(bool shows) { m_showsPrintPanel = shows; }
    bool showsProgressPanel() const { return m_showsProgressPanel; }
    void setShowsProgressPanel(bool shows) { m_showsProgressPanel = shows; }

    // The panel's accessories (not owned; each must outlive the operation's panel).
    void addAccessoryController(PrintPanelAccessory *accessory);
    QList<PrintPanelAccessory *> accessoryControllers() const;

    // Runs the operation and waits: the panel first when it shows (false when cancelled), then the print; false
    // when nothing could be printed.
    bool runOperation();
    // Runs it as a sheet on the window and returns at once; didRun receives whether it printed. The operation
    // keeps itself until then.
    static void runOperationModalForWindow(std::unique_ptr<PrintOperation> operation,
                                           QWidget *window,
                                           std::function<void(bool success)> didRun);

    // Draws the pages into a printer; the number of pages.
    int render(QPrinter &printer) const;

    // The panel on show, or none.
    PrintDialog *printPanel() const { return m_dialog; }
    // Tests watch every panel that opens (an empty function stops it).
    static void setPresentationObserverForTesting(std::function<void(PrintDialog &)> observer);

private:
    PrintOperation(QTextDocument *view, const PrintInfo &info);
    bool print();

    QPointer<QTextDocument> m_view;
    PrintInfo m_printInfo;
    QString m_jobTitle;
    bool m_showsPrintPanel = true;
    bool m_showsProgressPanel = true;
    QList<QPointer<PrintPanelAccessory>> m_accessories;
    PrintDialog *m_dialog = nullptr; // while the panel shows
};

} // namespace platform
