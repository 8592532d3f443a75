#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

class QComboBox;
class QLineEdit;
class QPrintPreviewWidget;
class QPrinter;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace platform {

class PrintOperation;
class PrintPanelAccessory;

// The print panel of a print operation: the preview of the pages on the left; on the right a "Printer" tab
// (destination: a printer or a PDF file, copies, paper size, orientation) and one tab per accessory; Cancel and
// Print below. The accessories' views are lent to the panel and handed back when it closes.
class PrintDialog : public QDialog
{
    Q_OBJECT
public:
    PrintDialog(PrintOperation &operation, QWidget *parent);
    ~PrintDialog() override;

    // Puts the choices into the operation's print info (on Print).
    void applyChoices();

    QPrintPreviewWidget *previewWidget() const { return m_preview; }
    QTabWidget *tabView() const { return m_tabs; }
    QComboBox *destinationPopUp() const { return m_destination; }
    QLineEdit *fileField() const { return m_file; }
    QPushButton *printButton() const { return m_printButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    // How many times the preview has been drawn.
    int previewDrawCount() const { return m_previewDraws; }
    void updatePreview();
    void done(int result) override;

private:
    void giveBackViews();
    void showsFile(bool shows);

    PrintOperation &m_operation;
    std::unique_ptr<QPrinter> m_previewPrinter;
    QPrintPreviewWidget *m_preview = nullptr;
    QTabWidget *m_tabs = nullptr;
    QComboBox *m_destination = nullptr;
    QLineEdit *m_file = nullptr;
    QPushButton *m_chooseFile = nullptr;
    QSpinBox *m_copies = nullptr;
    QComboBox *m_paper = nullptr;
    QComboBox *m_orientation = nullptr;
    QPushButton *m_printButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    struct LentView
    {
        QPointer<QWidget> view;
        QPointer<QWidget> owner; // its parent before the panel showed it
    };
    QList<LentView> m_lentViews;
    int m_previewDraws = 0;
};

} // namespace platform
