/*
 * Makes the panel redraw its preview by flipping a flag that serves only as a signal of change.
 */
#include "TWPrintViewController.h"

#include <QCoreApplication>
#include <QWidget>

TWPrintViewController::TWPrintViewController(QWidget *view)
    : m_view(view)
{}

std::unique_ptr<TWPrintViewController> TWPrintViewController::printViewControllerWithView(QWidget *view)
{
    // The constructor is private, so make_unique cannot be used here.
    return std::unique_ptr<TWPrintViewController>(new TWPrintViewController(view));
}

void TWPrintViewController::setDummyValue(bool value)
{
    // The signal goes out even when the value stays the same.
    m_dummyValue = value;
    emit previewNeedsUpdate();
}

void TWPrintViewController::updatePreview()
{
    setDummyValue(!m_dummyValue);
    QCoreApplication::processEvents();
}
