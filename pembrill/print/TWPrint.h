#pragma once

// Printing of reports written as HTML: one offscreen page per process (TWPrint) into which a document loads its
// report and from which it takes print operations, and the print panel accessory of a document
// (TWPrintViewController), whose preview follows the report while the panel is open. Main thread only.
//
// The page renders the HTML that reports use: a head with a style sheet, headings, paragraphs, tables and images
// by absolute file addresses ("file:///path/marker-red.png"). Nothing is fetched from the network.

#include "PrintOperation.h"

#include <QPointer>
#include <QString>
#include <QTextDocument>
#include <QVariantMap>

#include <memory>

class TWPrintViewController;
class QWidget;

class TWPrint : public QObject
{
    Q_OBJECT
public:
    // The one instance, made on first use.
    static TWPrint *sharedController();

    // Loads the HTML into the shared page and prints it as a sheet on the window (header and footer on).
    static void printHTMLString(const QString &html,
                                const QString &jobTitle,
                                QWidget *parentWindow,
                                const QVariantMap &settings);
    // An operation for the HTML loaded into the shared page; header and footer are always printed.
    static std::unique_ptr<platform::PrintOperation> printOpFromHTMLString(const QString &html,
                                                                           const QString &jobTitle,
                                                                           const QVariantMap &settings);
    // An operation for a page with the job title and the settings as given, vertical centring off and the width
    // of the page fitted to the paper.
    static std::unique_ptr<platform::PrintOperation> printOpFromView(QTextDocument *view,
                                                                     const QString &jobTitle,
                                                                     const QVariantMap &settings);
    // Runs the operation as a sheet on the window; its outcome is not examined.
    static void startPrintOp(std::unique_ptr<platform::PrintOperation> operation, QWidget *parentWindow);

    // Loads a whole page; returns once it is laid out, images included, and then tells the print view
    // controller (when one is set) that the preview must be drawn again.
    void setHTMLString(const QString &html);
    // Replaces only the body of the page on show (its head and style sheet stay). Line feeds, carriage returns
    // and tabs of the text are removed; everything else stands as given. Then the print view controller is told.
    void updateHTMLString(const QString &bodyHTML);
    // The inner HTML of the page's body.
    QString htmlSource() const;

    QTextDocument *webView() { return &m_webView; }
    // The page that a print operation prints.
    QTextDocument *printView() { return &m_webView; }
    TWPrintViewController *printViewController() const { return m_printViewController; }
    // Not owned: the document that made the controller keeps it.
    void setPrintViewController(TWPrintViewController *controller);

    std::unique_ptr<platform::PrintOperation> printOperationWithPrintInfo(const platform::PrintInfo &info);
    std::unique_ptr<platform::PrintOperation> printOperationWithSettings(const QVariantMap &settings);

private:
    TWPrint();
    void pageDidLoad();

    QTextDocument m_webView;
    QString m_beforeBody; // up to and including the body's start tag
    QString m_body;
    QString m_afterBody; // from the body's end tag on
    QPointer<TWPrintViewController> m_printViewController;
};
