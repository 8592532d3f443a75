#pragma once

#include "TWMovieCommonText.h"
#include "TableView.h"

#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVariant>

#include <memory>

class QAction;
class QWidget;
class TWMovTrack;

namespace platform {
class Movie;
class OpenPanel;
class SavePanel;
} // namespace platform

namespace velmora {

class MyDocument;

// The Metadata tab: the rows of the movie or the selected track, presets, import and export.
// A part of MyDocument: its operations are the document's own (MyDocument derives from this class).
class MyDocumentMetadata
{
public:
    // The movie attributes that metadata rows stand for.
    static inline const QString kCopyrightAttribute = TWMovieCommonText::copyrightAttribute;
    static inline const QString kDisplayNameAttribute = TWMovieCommonText::displayNameAttribute;

    // ---- Rows ------------------------------------------------------------------------------------------
    // The movie's rows: Title, Copyright, then its metadata items.
    void loadMovieMetadata();
    // The track's metadata items; a row without a track of the movie keeps the rows shown.
    void loadTrackMetadata(const std::shared_ptr<TWMovTrack> &track);
    // Empties the rows before a track row loads its own.
    void clearMetadataRows();
    // Rows of {"description", "value", and "key" or "attribute"}.
    const QVariantList &metaArray() const { return m_metaArray; }
    // Rows of the import sheet: {"key", "value", "selected"}, and "description" for a movie's items.
    const QVariantList &metaImportArray() const { return m_metaImportArray; }

    // ---- Adding and removing ----------------------------------------------------------------------------
    // Rebuilds the preset menu from "metadata.plist".
    void populateMetadataPopUp();
    // Pops the preset menu up over the sender (the tab's add button).
    void showMetadataMenu(QWidget *sender);
    // The preset menu item's key: added with an empty value, its value cell then edited.
    void addMetadataPreset(QAction *item);
    // Sets one key on the selected track, or on the movie for the movie row, and reloads.
    void addMetdataKey(const QString &key, const QString &value);
    void showAddMetaDataDialog();
    // The custom-key sheet's add button.
    void addMetaData();
    void cancelAddMetaDataDialog();
    // Removes the selected row after asking.
    void removeMetaData();

    // ---- Import and export ------------------------------------------------------------------------------
    void importMetadata();
    // Reads the chosen movie, CSV or tab-separated text into the import sheet and shows it.
    void importMetadataPanelDidEnd(platform::OpenPanel &panel, int returnCode);
    // The import sheet's import button: the selected rows go to the movie.
    void importMetadataAction();
    void cancelMetadataImportDialog();
    void exportMetadata();
    void exportMetadataPanelDidEnd(platform::SavePanel &panel, int returnCode);

    // Sets a movie attribute that a row stands for (copyright, display name) by the movie's one rule for
    // those texts (TWMovieCommonText); an empty value removes it.
    static void setMovieAttribute(platform::Movie &movie, const QString &attribute, const QString &value);

    // ---- Outlets ----------------------------------------------------------------------------------------
    platform::TableView *metaTableView() const { return m_metaTableView; }
    QMenu *addMetadataMenuPopup() const { return m_addMetadataMenuPopup; }
    QDialog *windowMetadataAdd() const { return m_windowMetadataAdd; }
    QLineEdit *metadataAddKeyText() const { return m_metadataAddKeyText; }
    QLineEdit *metadataAddValueText() const { return m_metadataAddValueText; }
    QDialog *windowMetadataImport() const { return m_windowMetadataImport; }
    platform::TableView *metaImportTableView() const { return m_metaImportTableView; }
    QPushButton *metaImportBtn() const { return m_metaImportBtn; }

protected:
    MyDocumentMetadata();
    ~MyDocumentMetadata();
    QWidget *makeMetadataTab();

private:
    MyDocument &document();
    const MyDocument &document() const;
    void registerTables();
    void reloadSelectedTargetRows();
    void setMetadataValueFromTable(const QVariant &value, int row);
    void beginSheet(QDialog *sheet);

    QVariantList m_metaArray;
    QVariantList m_metaImportArray;
    QPointer<platform::TableView> m_metaTableView;
    QPointer<QMenu> m_addMetadataMenuPopup;
    QPointer<QDialog> m_windowMetadataAdd;
    QPointer<QLineEdit> m_metadataAddKeyText;
    QPointer<QLineEdit> m_metadataAddValueText;
    QPointer<QDialog> m_windowMetadataImport;
    QPointer<platform::TableView> m_metaImportTableView;
    QPointer<QPushButton> m_metaImportBtn;
    // The import and export panels while they run (and after, until the next one).
    std::unique_ptr<platform::OpenPanel> m_importPanel;
    std::unique_ptr<platform::SavePanel> m_exportPanel;
};

} // namespace velmora
