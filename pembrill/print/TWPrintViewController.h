#pragma once

#include "PrintOperation.h"

#include <QPointer>
#include <QStringList>

#include <memory>

#include <QWidget>

// The print panel accessory of a document: shows the document's print-settings view as a tab of the panel, and
// makes the panel draw its preview again whenever updatePreview is called (each change of dummyValue).
class TWPrintViewController : public platform::PrintPanelAccessory
{
    Q_OBJECT
public:
    // A controller whose view is the given view; the caller keeps both.
    static std::unique_ptr<TWPrintViewController> printViewControllerWithView(QWidget *view);

    QWidget *view() const override { return m_view; }
    // One empty record: the panel's summary shows nothing of this accessory.
    QList<QVariantMap> localizedSummaryItems() const override { return {QVariantMap()}; }
    static QStringList keyPathsForValuesAffectingPreview() { return {QStringLiteral("dummyValue")}; }

    // Flips dummyValue (the panel redraws its preview), then handles the events that are due once.
    void updatePreview();

    bool dummyValue() const { return m_dummyValue; }
    void setDummyValue(bool value);

private:
    explicit TWPrintViewController(QWidget *view);

    QPointer<QWidget> m_view;
    bool m_dummyValue = false;
};
