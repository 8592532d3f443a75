#pragma once

class QWidget;

namespace platform {

// Sheets: dialogs that belong to one window, modal for that window only, shown centred under its top edge.
// A window carries at most one sheet at a time.
class Sheet
{
public:
    // The sheet the window carries now, or none.
    static QWidget *attachedSheet(const QWidget *window);
    static bool hasAttachedSheet(const QWidget *window) { return attachedSheet(window) != nullptr; }

    // Shows sheet as the window's sheet (window-modal, parented to the window). Answers false and shows nothing
    // when there is no window or the window already carries a sheet. Main thread only.
    static bool beginSheet(QWidget *sheet, QWidget *window);
    // Hides the sheet and frees its window for the next one. Main thread only.
    static void endSheet(QWidget *sheet);
    // The window a sheet hangs on, or none.
    static QWidget *sheetParent(const QWidget *sheet);
};

} // namespace platform
