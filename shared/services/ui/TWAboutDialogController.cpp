/*
 * Builds, fills and places the About window. loadAboutWindow() creates the widgets, hands them to
 * a controller owned by the window and calls awakeFromNib(), which fills in the credits, icon,
 * name and version. The credits come from an RTF resource that a small converter reduces to plain
 * text; without them the window is made shorter. showAboutWindow() then centres the window and
 * brings it to the front. The window deletes itself when closed, and the controller goes with it.
 */
#include "TWAboutDialogController.h"

#include "Alert.h"
#include "Bundle.h"
#include "Format.h"
#include "PropertyList.h"
#include "TWGrowl.h"
#include "TWLog.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <cctype>

#include <vector>

namespace {

// Destinations whose text is not shown.
bool isHiddenDestination(const QString &word)
{
    // Words arrive without their backslash and number, and are compared exactly, case included.
    static const QStringList hidden = {QStringLiteral("fonttbl"),
                                       QStringLiteral("colortbl"),
                                       QStringLiteral("stylesheet"),
                                       QStringLiteral("info"),
                                       QStringLiteral("pict"),
                                       QStringLiteral("header"),
                                       QStringLiteral("footer"),
                                       QStringLiteral("expandedcolortbl"),
                                       QStringLiteral("listtable"),
                                       QStringLiteral("listoverridetable")};
    return hidden.contains(word);
}

// Gives the text for a control word that stands for a character. Other words, such as b or fs24
// for formatting, give an empty string, so appending the result drops them from the output.
QString symbolFor(const QString &word)
{
    if (word == QLatin1String("par") || word == QLatin1String("line"))
        return QStringLiteral("\n");
    if (word == QLatin1String("tab"))
        return QStringLiteral("\t");
    if (word == QLatin1String("emdash"))
        return QString(QChar(0x2014));
    if (word == QLatin1String("endash"))
        return QString(QChar(0x2013));
    if (word == QLatin1String("bullet"))
        return QString(QChar(0x2022));
    if (word == QLatin1String("lquote"))
        return QString(QChar(0x2018));
    if (word == QLatin1String("rquote"))
        return QString(QChar(0x2019));
    if (word == QLatin1String("ldblquote"))
        return QString(QChar(0x201C));
    if (word == QLatin1String("rdblquote"))
        return QString(QChar(0x201D));
    return {};
}

} // namespace

TWAboutDialogController::TWAboutDialogController(QObject *parent)
    : QObject(parent)
{}

// Reads the RTF once from front to back, keeping a stack of open groups. Formatting is dropped,
// characters are kept unless their group is hidden, and input that breaks off early yields the
// text gathered so far.
QString TWAboutDialogController::plainTextFromRtf(const QByteArray &rtf)
{
    struct Group
    {
        bool hidden = false;
        int unicodeSkip = 1;
    };
    // The stack starts with one entry and the closing brace never removes the last one, so
    // groups.back() is valid even when braces do not match.
    std::vector<Group> groups{Group{}};
    QString text;
    int pendingSkip = 0; // fallback characters after a \u character
    const qsizetype length = rtf.size();
    qsizetype i = 0;
    auto put = [&](const QString &piece) {
        if (!groups.back().hidden)
            text += piece;
    };
    while (i < length) {
        const char c = rtf.at(i);
        if (c == '{') {
            // A new group starts as a copy of the enclosing one, so everything nested in a hidden
            // destination stays hidden. The closing brace restores the outer state.
            groups.push_back(groups.back());
            ++i;
            continue;
        }
        if (c == '}') {
            if (groups.size() > 1)
                groups.pop_back();
            ++i;
            continue;
        }
        // Line breaks in the source are mere layout in RTF. Breaks in the text come from \par,
        // \line or a backslash at the end of a line.
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            if (pendingSkip > 0)
                --pendingSkip;
            else
                put(QString(QLatin1Char(c)));
            ++i;
            continue;
        }
        // A control symbol or word.
        ++i;
        if (i >= length)
            break;
        const char next = rtf.at(i);
        if (next == '\\' || next == '{' || next == '}') {
            put(QString(QLatin1Char(next)));
            ++i;
            continue;
        }
        // \* marks a destination that a reader may ignore if it does not know it; the rest of the
        // group is hidden.
        if (next == '*') {
            groups.back().hidden = true;
            ++i;
            continue;
        }
        if (next == '\'') {
            bool ok = false;
            // Two hex digits give one byte, used directly as the character code: \'e9 becomes
            // 0xE9, "é". The index then moves past the quote and both digits; if the input ends
            // sooner, the loop simply stops.
            const int byte = rtf.mid(i + 1, 2).toInt(&ok, 16);
            i += 3;
            if (pendingSkip > 0)
                --pendingSkip;
            else if (ok)
                put(QString(QChar(byte)));
            continue;
        }
        if (next == '\n' || next == '\r') {
            put(QStringLiteral("\n"));
            ++i;
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(next))) {
            if (next == '~')
                put(QString(QChar(0x00A0)));
            ++i;
            continue;
        }
        QString word;
        while (i < length && std::isalpha(static_cast<unsigned char>(rtf.at(i))))
            word += QLatin1Char(rtf.at(i++));
        QByteArray number;
        if (i < length && (rtf.at(i) == '-' || std::isdigit(static_cast<unsigned char>(rtf.at(i))))) {
            number += rtf.at(i++);
            while (i < length && std::isdigit(static_cast<unsigned char>(rtf.at(i))))
                number += rtf.at(i++);
        }
        // One space after a control word ends the word and is not text; a second space would be
        // kept.
        if (i < length && rtf.at(i) == ' ')
            ++i;
        if (isHiddenDestination(word)) {
            groups.back().hidden = true;
        } else if (word == QLatin1String("uc")) {
            groups.back().unicodeSkip = number.toInt();
        } else if (word == QLatin1String("u")) {
            int code = number.toInt();
            // RTF writes the number as a signed 16-bit value, so codes above 32767 appear
            // negative: -3913 + 65536 = 61623, which is 0xF0B7.
            if (code < 0)
                code += 65536;
            put(QString(QChar(static_cast<char16_t>(code))));
            pendingSkip = groups.back().unicodeSkip;
        } else {
            put(symbolFor(word));
        }
    }
    return text.trimmed();
}

QString TWAboutDialogController::versionText()
{
    const platform::Bundle &bundle = platform::Bundle::mainBundle();
    const std::optional<QVariant> updates
        = platform::PropertyList::readFile(bundle.bundlePath() + QStringLiteral("/Contents/Resources/TWUpdates.plist"));
    // Without a readable TWUpdates.plist the map is empty and the suite's version fields come out
    // blank, leaving "Corvina  ()" on the last line.
    const QVariantMap suite = updates ? updates->toMap() : QVariantMap();
    return platform::format(QStringLiteral("%@ (%@)\n\n%@ %@ (%@)"),
                            bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString(),
                            bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString(),
                            QStringLiteral("Corvina"),
                            suite.value(QStringLiteral("TWGroupVersionString")).toString(),
                            suite.value(QStringLiteral("TWGroupVersion")).toString());
}

// Needs the view pointers to be set beforehand; each one may be null and is then passed over. A
// standard exception is logged and goes no further, which leaves the remaining views as they were.
void TWAboutDialogController::awakeFromNib()
{
    try {
        const platform::Bundle &bundle = platform::Bundle::mainBundle();

        const QString credits = bundle.pathForResource(QStringLiteral("Credits"), QStringLiteral("rtf"));
        QFile file(credits);
        if (!credits.isEmpty() && file.open(QIODevice::ReadOnly)) {
            // Tested separately from the file, so that a missing text view does not lead to the
            // branch that shrinks the window.
            if (creditsTextView) {
                creditsTextView->setReadOnly(false);
                creditsTextView->setPlainText(plainTextFromRtf(file.readAll()));
                creditsTextView->setReadOnly(true);
                creditsTextView->verticalScrollBar()->setValue(0);
            }
        } else {
            if (creditsScrollView)
                creditsScrollView->hide();
            if (aboutWindow) {
                const QRect frame = aboutWindow->geometry();
                // Position and width stay; just the height shrinks, to close the gap left by the
                // hidden credits.
                aboutWindow->setGeometry(frame.x(), frame.y(), frame.width(), kHeightWithoutCredits);
            }
        }

        if (appIconView) {
            QIcon icon = QApplication::windowIcon();
            // The icon file is the second choice, for an application that has set no window icon.
            // If neither gives an icon, the view is left untouched.
            if (icon.isNull() && !TWGrowl::applicationIconPath().isEmpty())
                icon = QIcon(TWGrowl::applicationIconPath());
            if (!icon.isNull())
                appIconView->setPixmap(icon.pixmap(64, 64));
        }

        // The name shown is the executable's file name up to its last dot, not a name from the
        // Info.plist.
        const QString name = QFileInfo(bundle.executablePath()).completeBaseName();
        if (aboutWindow)
            aboutWindow->setWindowTitle(platform::format(QStringLiteral("About %@"), name));
        if (appNameLabel)
            appNameLabel->setText(name);

        if (verLabel)
            verLabel->setText(versionText());
    } catch (const std::exception &e) {
        TWException::logException(e, "-[TWAboutDialogController awakeFromNib]");
    }
}

QWidget *TWAboutDialogController::loadAboutWindow(QWidget *parent)
{
    auto *window = new QWidget(parent, Qt::Window);
    window->setObjectName(QStringLiteral("TWAbout"));
    // Closing destroys the window together with its child widgets and the controller, so a caller
    // must not use the returned pointer after that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(420, 420);

    auto *icon = new QLabel(window);
    icon->setAlignment(Qt::AlignCenter);
    auto *name = new QLabel(window);
    QFont nameFont = name->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.4);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignCenter);
    auto *version = new QLabel(window);
    version->setAlignment(Qt::AlignCenter);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *credits = new QTextEdit(window);
    credits->setReadOnly(true);

    auto *layout = new QVBoxLayout(window);
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addWidget(version);
    // The stretch factor gives the credits the spare height when the window grows.
    layout->addWidget(credits, 1);

    // Being a child of the window, the controller lives as long as the views it points to.
    auto *controller = new TWAboutDialogController(window);
    controller->appIconView = icon;
    controller->appNameLabel = name;
    controller->verLabel = version;
    // QTextEdit scrolls by itself, so the same widget serves as both scroll view and text view.
    controller->creditsScrollView = credits;
    controller->creditsTextView = credits;
    controller->aboutWindow = window;
    // Comes after the assignments above, since it skips views whose pointers are not set.
    controller->awakeFromNib();
    // Escape (and the Close key) put the window away, as for any panel.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        auto *shortcut = new QShortcut(keys, window);
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
    return window;
}

void TWAboutDialogController::showAboutDialog()
{
    QWidget *about = loadAboutWindow();
    if (!about) {
        TWLog::appendLog(QStringLiteral("Error: unable to load About dialog. Please report this error to Tarnwell."));
        platform::Alert alert(QStringLiteral("Error: unable to load About dialog."),
                              QString(),
                              QString(),
                              QString(),
                              QStringLiteral("Please report this error to Tarnwell."));
        alert.runModal();
        return;
    }
    showAboutWindow(about);
}

void TWAboutDialogController::showAboutWindow(QWidget *window, QWidget *frontWindow)
{
    if (!window)
        return;
    // Without a given front window the application's active window is used; if there is none
    // either, the primary screen decides the position.
    if (!frontWindow)
        frontWindow = QApplication::activeWindow();
    // Brings the layout up to date before the size is measured, so the centring works with the
    // final size.
    if (window->layout())
        window->layout()->activate();
    // Centred on the window in front (else on the screen), and never off the screen.
    const QScreen *screen = frontWindow ? frontWindow->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    QRect frame(QPoint(0, 0), window->frameGeometry().size());
    // A window that is itself the front window is centred on the screen, as it cannot be centred
    // on itself.
    frame.moveCenter(frontWindow && frontWindow != window ? frontWindow->frameGeometry().center() : available.center());
    if (available.isValid()) {
        // Keeps the window within the screen's usable area. With x from 0 to 1919 and a width of
        // 420, a left edge of 1691 is pulled back to 1499. For a window wider than the screen,
        // qMax keeps the upper bound from falling below the lower one, so the left edge stays
        // visible.
        frame.moveLeft(
            qBound(available.left(), frame.left(), qMax(available.left(), available.right() - frame.width())));
        frame.moveTop(qBound(available.top(), frame.top(), qMax(available.top(), available.bottom() - frame.height())));
    }
    // move() places the outer frame, which matches the frame rectangle worked out above.
    window->move(frame.topLeft());
    window->show();
    window->raise();
    window->activateWindow();
}
