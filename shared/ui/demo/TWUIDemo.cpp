// A window with a transfer-list-like table (badge cells and image-text cells) and an alert sheet on it.
// "--screenshot <folder>" saves table.png and alert.png of the screen there and quits.
#include "Alert.h"
#include "Bundle.h"
#include "TWAlert.h"
#include "TWImageTextCell.h"
#include "TWTableBadgeCell.h"
#include "TWTableView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Draws a filled rounded square with an optional centred white letter, all scaled from size: at 32
// the corner radius is 6.4 and the letter 19 pixels high (32 * 6 / 10 in whole numbers).
QImage roundedIcon(int size, const QColor &color, const QString &letter = QString())
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels; without this the corners outside the path would show
    // whatever was in memory.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0), size / 5.0, size / 5.0);
    painter.fillPath(path, color);
    if (!letter.isEmpty()) {
        QFont font = painter.font();
        font.setPixelSize(size * 6 / 10);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, letter);
    }
    return image;
}

// A grey disc with a white cross. The strokes run from 4.5 to 9.5, which centres them on 7, the
// middle of the 14 pixel image.
QImage stopImage()
{
    QImage image(14, 14, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(150, 150, 150));
    // The disc is filled by the brush alone; the white pen is set only afterwards, or it would
    // outline the disc as well.
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(0, 0, 14, 14));
    painter.setPen(QPen(Qt::white, 2));
    painter.drawLine(QPointF(4.5, 4.5), QPointF(9.5, 9.5));
    painter.drawLine(QPointF(9.5, 4.5), QPointF(4.5, 9.5));
    return image;
}

// One line of the table. stop replaces the badge with the stop image, detail becomes the second
// column's subtitle, and colour tints both generated icons.
struct Row
{
    QString card;
    std::uint64_t count;
    bool error;
    bool disabled;
    bool stop;
    QString destination;
    QString detail;
    QColor colour;
};

// Serves both columns from one fixed list: objectValue gives the text, willDisplayCell everything
// else, telling the columns apart by the type of the cell.
class DemoSource : public platform::TableDataSource
{
public:
    DemoSource()
    {
        // Each row shows another state: ordinary, failed, disabled with a four-digit count and no
        // detail, and running with the stop image in place of a badge.
        m_rows = {
            {QStringLiteral("A001_C003 (Card A)"),
             12,
             false,
             false,
             false,
             QStringLiteral("RAID Shuttle"),
             QStringLiteral("/media/editor/RAID Shuttle/Project 7/Day 2/A001"),
             QColor(52, 120, 246)},
            {QStringLiteral("B002_R1F4"),
             3,
             true,
             false,
             false,
             QStringLiteral("Backup Drive"),
             QStringLiteral("Verification failed: checksum mismatch in clip B002C004_230517_R1F4.mov, two more"),
             QColor(230, 80, 60)},
            {QStringLiteral("C003 (queued)"),
             1234,
             false,
             true,
             false,
             QStringLiteral("Archive"),
             QString(),
             QColor(120, 120, 120)},
            {QStringLiteral("D004 copying"),
             0,
             false,
             false,
             true,
             QStringLiteral("Nearline"),
             QStringLiteral("41% · 2 minutes remaining"),
             QColor(60, 170, 90)},
        };
    }
    int numberOfRows(platform::TableView &) override { return static_cast<int>(m_rows.size()); }
    QVariant objectValue(platform::TableView &, const QString &column, int row) override
    {
        return column == QLatin1String("card") ? m_rows.at(row).card : m_rows.at(row).destination;
    }
    void willDisplayCell(platform::TableView &, platform::TableCell &cell, const QString &, int row) override
    {
        // Each column was given a single cell, so every property is set for every row, the empty
        // ones too; one left out could carry over from the row drawn before.
        const Row &r = m_rows.at(row);
        if (auto *badge = dynamic_cast<TWTableBadgeCell *>(&cell)) {
            // value() yields a null image when the row has no icon yet, where at() would go out of
            // range.
            badge->setImage(m_cardIcons.value(row));
            badge->setHasBadge(!r.stop);
            badge->setBadgeCount(r.count);
            badge->setHasError(r.error);
            badge->setDisabled(r.disabled);
            badge->setImage2(r.stop ? m_stop : QImage());
        } else if (auto *text = dynamic_cast<TWImageTextCell *>(&cell)) {
            text->setImage(m_driveIcons.value(row));
            text->setSubtitle(r.detail);
            // Row 1 is the failed one and gets a pale red ground; the other rows pass an invalid
            // QColor.
            text->setBgColor(row == 1 ? QColor(255, 235, 232) : QColor());
        }
    }
    // Appends one icon per row in row order, which is why willDisplayCell can look them up by row
    // number. It draws text, so the QApplication must exist first.
    void makeImages()
    {
        for (int i = 0; i < m_rows.size(); ++i) {
            m_cardIcons << roundedIcon(16, m_rows.at(i).colour);
            // darker(115) lowers the brightness by a factor of 1.15. The letter is the
            // destination's first, "R" for "RAID Shuttle".
            m_driveIcons << roundedIcon(32, m_rows.at(i).colour.darker(115), m_rows.at(i).destination.left(1));
        }
        m_stop = stopImage();
    }

private:
    QList<Row> m_rows;
    QList<QImage> m_cardIcons;
    QList<QImage> m_driveIcons;
    QImage m_stop;
};

void saveScreen(const QString &path)
{
    // Window 0 means the whole screen, so an alert in a window of its own is captured too.
    QScreen *screen = QGuiApplication::primaryScreen();
    screen->grabWindow(0).save(path);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Kellicot"));
    if (const QString icon = platform::Bundle::mainBundle().iconPath(); !icon.isEmpty())
        QApplication::setWindowIcon(QIcon(icon));
    QString shots;
    const QStringList args = QApplication::arguments();
    const int at = static_cast<int>(args.indexOf(QStringLiteral("--screenshot")));
    // A trailing "--screenshot" with no folder after it leaves shots empty, and the demo then runs
    // interactively.
    if (at >= 0 && at + 1 < args.size())
        shots = args.at(at + 1);

    // Declared before the window so that it is destroyed after it: the table, a child of the
    // window, is given a pointer to this source.
    DemoSource source;
    source.makeImages();
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Transfers"));
    auto *table = new TWTableView(&window);
    table->addTableColumn(QStringLiteral("card"), QStringLiteral("Card"), 280, new TWTableBadgeCell(table));
    table->addTableColumn(
        QStringLiteral("destination"), QStringLiteral("Destination"), 360, new TWImageTextCell(table));
    table->setRowHeightPixels(34);
    table->setDataSource(&source);
    table->selectRowIndexes({0}, false);
    window.setCentralWidget(table);
    window.resize(680, 220);
    window.move(40, 40);
    window.show();
    window.activateWindow();
    table->setFocus();

    if (shots.isEmpty()) {
        // The delay lets the window appear before the alert. Capturing by reference works because
        // exec() keeps main's locals alive while the timer runs.
        QTimer::singleShot(500, [&] {
            TWAlert::alertSheetWithMessageText(
                QStringLiteral("File operations are in progress. Are you sure you wish to quit?"),
                QStringLiteral("Quit"),
                QStringLiteral("Cancel"),
                QString(),
                QStringLiteral("Copies that have not finished will be incomplete."),
                &window,
                true);
        });
        return QApplication::exec();
    }

    // Creates missing parent folders as well and accepts an existing one; saving an image creates
    // no folders.
    QDir().mkpath(shots);
    QTimer::singleShot(700, [&] {
        saveScreen(shots + QStringLiteral("/table.png"));
        // Has to be set before the alert is asked for below, because that call returns only once
        // the alert is answered. The answer comes from the inner timer, which fires while the call
        // waits.
        platform::Alert::setPresentationObserverForTesting([&](platform::Alert &alert) {
            // The button with code 0, "Cancel", is looked up now and kept by value, so the timer
            // needs nothing from the alert parameter once the observer has returned.
            QTimer::singleShot(700, [&, button = alert.buttonWithReturnCode(0)] {
                saveScreen(shots + QStringLiteral("/alert.png"));
                button->click();
            });
        });
        TWAlert::alertSheetWithMessageText(
            QStringLiteral("File operations are in progress. Are you sure you wish to quit?"),
            QStringLiteral("Quit"),
            QStringLiteral("Cancel"),
            QString(),
            QStringLiteral("Copies that have not finished will be incomplete."),
            &window,
            true);
        // Reached after the click has ended the alert, so both captures have been taken by then.
        QApplication::quit();
    });
    return QApplication::exec();
}
