/*
 * Turns report HTML into a page laid out in one shared text document and builds print operations
 * from that page. The source is kept in three pieces, before, inside and after the body, so that a
 * body update can be joined to the unchanged head and laid out afresh. Rows for header cells are
 * added only to the copy handed to the document, so the kept pieces stay as loaded. Printing by
 * HTML loads the page first, then makes the operation, then runs the sheet; a new load replaces
 * what an earlier report left on the page.
 */
#include "TWPrint.h"

#include "TWPrintViewController.h"

#include <QRegularExpression>

#include <mutex>

namespace {

// The page's layout engine puts header cells written straight into a table head (as the reports write them,
// without a row element) one below the other; a browser puts them in one row. Give such a head its row.
QString withHeaderRows(const QString &html)
{
    // The inner group stops at the nearest end tag, so the heads of two tables are not taken as
    // one match; the dot option lets a head span several lines.
    static const QRegularExpression head(QStringLiteral("<thead\\b([^>]*)>((?:(?!</thead>).)*)</thead\\s*>"),
                                         QRegularExpression::CaseInsensitiveOption
                                             | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression row(QStringLiteral("<tr\\b"), QRegularExpression::CaseInsensitiveOption);
    QString text = html;
    qsizetype from = 0;
    for (QRegularExpressionMatch match = head.match(text, from); match.hasMatch(); match = head.match(text, from)) {
        if (match.captured(2).contains(row)) {
            // A head that has a row stays as it is. The search must move past it, or the same
            // match would come back forever.
            from = match.capturedEnd();
            continue;
        }
        // A head holding the cells Name and In becomes a head with one row holding both, its
        // attributes kept. Both captures go in with one call, so a percent sign and digit in the
        // report's text is not taken for a placeholder.
        const QString replacement
            = QStringLiteral("<thead%1><tr>%2</tr></thead>").arg(match.captured(1), match.captured(2));
        text.replace(match.capturedStart(), match.capturedLength(), replacement);
        // The offset is worked out from the new text, which is longer than the match, so the
        // search resumes just behind the rewritten head.
        from = match.capturedStart() + replacement.size();
    }
    return text;
}

} // namespace

TWPrint::TWPrint() = default;

TWPrint *TWPrint::sharedController()
{
    static std::once_flag once;
    static TWPrint *shared = nullptr;
    std::call_once(once, [] { shared = new TWPrint; }); // lives to the end of the process
    return shared;
}

void TWPrint::setPrintViewController(TWPrintViewController *controller)
{
    // Held through a QPointer, which turns null when the controller is destroyed; the null checks
    // before each use rely on that.
    m_printViewController = controller;
}

void TWPrint::setHTMLString(const QString &html)
{
    static const QRegularExpression bodyStart(QStringLiteral("<body\\b[^>]*>"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bodyEnd(QStringLiteral("</body\\s*>"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch start = bodyStart.match(html);
    if (start.hasMatch()) {
        const qsizetype inner = start.capturedEnd();
        // Without an end tag the body runs to the end of the text and the piece after it is empty.
        qsizetype end = html.size();
        QRegularExpressionMatchIterator ends = bodyEnd.globalMatch(html, inner);
        while (ends.hasNext())
            end = ends.next().capturedStart(); // the last end tag closes the body
        // The three pieces joined give back the text exactly. With a start tag ending at 6 and the
        // last end tag at 8, the body is the two characters between.
        m_beforeBody = html.left(inner);
        m_body = html.mid(inner, end - inner);
        m_afterBody = html.mid(end);
    } else {
        // A fragment: the whole text is the body.
        m_beforeBody.clear();
        m_body = html;
        m_afterBody.clear();
    }
    // Images by file address load while the page is laid out, so the page is complete on return.
    m_webView.setHtml(withHeaderRows(html));
    // Comes after the layout, so the preview is drawn from the new page.
    pageDidLoad();
}

void TWPrint::updateHTMLString(const QString &bodyHTML)
{
    QString body = bodyHTML;
    // Nothing is put in place of the removed characters: words parted only by a line break run
    // together.
    body.remove(QLatin1Char('\n'));
    body.remove(QLatin1Char('\r'));
    body.remove(QLatin1Char('\t'));
    m_body = body;
    // After a fragment was loaded the outer pieces are empty, and the body alone is laid out.
    m_webView.setHtml(withHeaderRows(m_beforeBody + m_body + m_afterBody));
    if (m_printViewController)
        m_printViewController->updatePreview();
}

QString TWPrint::htmlSource() const
{
    return m_body;
}

void TWPrint::pageDidLoad()
{
    if (m_printViewController)
        m_printViewController->updatePreview();
}

std::unique_ptr<platform::PrintOperation> TWPrint::printOperationWithPrintInfo(const platform::PrintInfo &info)
{
    return platform::PrintOperation::printOperationWithView(printView(), info);
}

std::unique_ptr<platform::PrintOperation> TWPrint::printOperationWithSettings(const QVariantMap &settings)
{
    return printOperationWithPrintInfo(platform::PrintInfo(settings));
}

std::unique_ptr<platform::PrintOperation> TWPrint::printOpFromView(QTextDocument *view,
                                                                   const QString &jobTitle,
                                                                   const QVariantMap &settings)
{
    platform::PrintInfo info;
    // The caller's settings go in first; centring and pagination are set after them and so have
    // the last word.
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        info.setValue(it.key(), it.value());
    info.setVerticallyCentered(false);
    info.setHorizontalPagination(platform::PrintInfo::Pagination::Fit);
    std::unique_ptr<platform::PrintOperation> operation = platform::PrintOperation::printOperationWithView(view, info);
    operation->setJobTitle(jobTitle);
    return operation;
}

std::unique_ptr<platform::PrintOperation> TWPrint::printOpFromHTMLString(const QString &html,
                                                                         const QString &jobTitle,
                                                                         const QVariantMap &settings)
{
    TWPrint *shared = sharedController();
    shared->setHTMLString(html);
    QVariantMap withHeader = settings;
    // Insert replaces a value already under this key, so a caller's false becomes true; the copy
    // leaves the caller's map alone.
    withHeader.insert(platform::PrintInfo::kHeaderAndFooter, true);
    return printOpFromView(shared->printView(), jobTitle, withHeader);
}

void TWPrint::startPrintOp(std::unique_ptr<platform::PrintOperation> operation, QWidget *parentWindow)
{
    platform::PrintOperation::runOperationModalForWindow(std::move(operation), parentWindow, [](bool) {});
}

void TWPrint::printHTMLString(const QString &html,
                              const QString &jobTitle,
                              QWidget *parentWindow,
                              const QVariantMap &settings)
{
    startPrintOp(printOpFromHTMLString(html, jobTitle, settings), parentWindow);
}
