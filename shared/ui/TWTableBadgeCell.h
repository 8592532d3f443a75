#pragma once

#include "TableCell.h"

#include <QImage>
#include <QPointer>
#include <QRectF>

#include <cstdint>

class QWidget;

// The text cell of a list such as a transfer list: an icon at the left, the title, and at the right end a count
// badge, a badge image, a clickable image or a progress spinner. A click on the clickable image posts
// "TWTableBadgeClicked". The title is grey when the row is disabled and red on error or while a spinner runs.
class TWTableBadgeCell : public platform::TableCell
{
    Q_OBJECT
public:
    static inline const QString kBadgeClickedNotification = QStringLiteral("TWTableBadgeClicked");

    explicit TWTableBadgeCell(QObject *parent = nullptr);

    // Font, count and flags as a fresh cell has them.
    void awakeFromNib();

    std::uint64_t badgeCount() const { return m_badgeCount; }
    void setBadgeCount(std::uint64_t count) { m_badgeCount = count; }
    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    bool hasBadge() const { return m_hasBadge; }
    void setHasBadge(bool has) { m_hasBadge = has; }
    QImage badgeImage() const { return m_badgeImage; }
    void setBadgeImage(const QImage &image);
    bool usesBadgeImage() const { return m_usesBadgeImage; }
    void setUsesBadgeImage(bool uses) { m_usesBadgeImage = uses; }
    QImage image2() const { return m_image2; }
    void setImage2(const QImage &image);
    bool hasError() const { return m_hasError; }
    void setHasError(bool error) { m_hasError = error; }
    bool iconClicked() const { return m_iconClicked; }
    void setIconClicked(bool clicked) { m_iconClicked = clicked; }
    QRectF iconRect() const { return m_iconRect; }
    void setIconRect(const QRectF &rect) { m_iconRect = rect; }
    bool disabled() const { return m_disabled; }
    void setDisabled(bool disabled) { m_disabled = disabled; }
    // A progress indicator owned by the caller; the cell only places it.
    QWidget *progressSpinner() const { return m_progressSpinner; }
    void setProgressSpinner(QWidget *spinner) { m_progressSpinner = spinner; }

    // Where the right-hand element goes in a frame (the drawing's arithmetic).
    struct BadgeLayout
    {
        double textWidth = 0.0;  // measured width of the count
        double badgeWidth = 0.0; // b
        double badgeX = 0.0;
        double textX = 0.0;
        QRectF shape; // the rounded lozenge
    };
    BadgeLayout badgeLayout(const QRectF &frame) const;
    // The area a press must hit to click the second image.
    QRectF image2HitArea(const QRectF &cellFrame) const;
    // The colour the title would be drawn in now.
    QColor titleColor() const;

    void drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view) override;
    // Draws the right-hand element; the width it takes.
    double drawBadge(QPainter &painter, const QRectF &frame, QWidget *view);
    bool trackMouse(QEvent *event, const QRectF &cellFrame, QWidget *view, const QModelIndex &index) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void endTracking(bool inside);

    std::uint64_t m_badgeCount = 0;
    QImage m_image;
    bool m_hasBadge = false;
    QImage m_badgeImage;
    bool m_usesBadgeImage = false;
    QImage m_image2;
    bool m_hasError = false;
    bool m_iconClicked = false;
    QRectF m_iconRect;
    bool m_disabled = false;
    QPointer<QWidget> m_progressSpinner;
    // Click tracking of the second image.
    bool m_tracking = false;
    QRectF m_hitArea;
    QPointer<QWidget> m_trackedViewport;
};
