#pragma once

// The edits part of Pembrill's document, without windows: the marker and effect lists built from the project's
// tree by their populate steps, their filters, the marker and effect commands (add, offset, remove, enable), the
// write-back of every change into the tree with the list of changed sequences, the marker list files and the send
// of the changed sequences to Final Cut Pro. The document (MyDocument) derives from it and answers the hooks with
// its window.
//
// Threads: the populate steps run on threads of their own and only query the tree; everything else runs on the
// main thread. The tree is edited only while no populate step runs (canEditTree()), so no query ever sees it
// change. Rows keep their elements: an element taken out of the tree stays allocated until the document goes.

#include "MarkerRows.h"
#include "MyDocumentProject.h"

#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>
#include <utility>

namespace pembrill {

class MyDocumentEdits : public MyDocumentProject
{
public:
    MyDocumentEdits();
    ~MyDocumentEdits() override;

    // ---- Lists -----------------------------------------------------------------------------------------------
    ReportRows markerArray() const;
    ReportRows effectArray() const;
    // The rows on show of the marker and effects tables.
    ReportRows markerTableArray() const;
    ReportRows effectTableArray() const;
    void setMarkerTableArray(const ReportRows &rows);
    void setEffectTableArray(const ReportRows &rows);
    // Sorts the rows on show by the current sort, without filtering anew.
    void sortMarkerTableArray();
    void sortEffectTableArray();
    // Takes the rows at these indexes out of the effects on show (the project and the effect list keep them).
    void takeEffectRowsOffShow(const QList<int> &rows);

    // The populate steps (thread bodies).
    void populateMarkerData();
    void populateEffectData();

    // Marker filter: 0 all markers in list order, n the markers of colour n - 1, sorted by the sort key.
    void setMarkerFilter(int index) { m_markerFilterIndex = index; }
    int markerFilter() const { return m_markerFilterIndex; }
    void setMarkerSort(const QString &key, bool ascending);
    void populateFilteredMarkerData();

    // Effect filter: the kind (0 all, 1 filters, 2 video filters, 3 audio filters, 4 generators, 5 transitions),
    // Show defaults and the search text.
    void setEffectFilter(int kindIndex, bool showDefaults, const QString &searchText);
    void setEffectSort(const QString &key, bool ascending);
    void populateFilteredEffectData();
    // "%i item%@" and " (%i selected)".
    QString effectStatusText(int selectedCount) const;
    static const QStringList &defaultEffectNames();

    // True while no loading or populate step runs: only then may the tree change.
    bool canEditTree() const;

    // ---- Marker commands (main thread) ------------------------------------------------------------------------
    // The offset text as frames: a timecode (with ":", ";", "," or "."), optionally negative, or whole frames.
    qint64 markerOffsetFrames(const QString &offsetText) const;
    void offsetMarkers(const QString &offsetText, const QList<int> &selectedRows);
    // Adds "Marker n" to the first sequence; the new row, or null.
    ReportRow addMarker();
    ReportRow addMarkerWithName(const QString &name,
                                qint64 inPoint,
                                qint64 outPoint,
                                const QString &comment,
                                const QString &colorName,
                                const QString &parentName);
    // A parent type of "Clip" puts the marker into the clip of that name (Final Cut Pro marker lists name a clip
    // marker's clip), its start counted from the start of the clip's sequence; without such a clip, and for any
    // other type, the parent name picks the sequence.
    ReportRow addMarkerWithName(const QString &name,
                                const QString &startTimecode,
                                const QString &durationTimecode,
                                const QString &comment,
                                const QString &colorName,
                                const QString &parentName,
                                const QString &parentType = QString());
    // Asks first; true when markers were removed.
    bool removeMarkers(const QList<int> &selectedRows);
    // An edit of a marker table cell (the rows are those of markerTableArray()).
    void setMarkerValue(const QVariant &value, const QString &column, int row, const QList<int> &selectedRows);
    // The menu index of the row's sequence and clip for the table's pop-up cells.
    ProjectMenu clipMenuForRow(const ReportRow &row);

    // ---- Effect commands (main thread) ------------------------------------------------------------------------
    // Writes the value into every selected row of the rows on show.
    void setEffectValue(const QVariant &value, const QString &column, const QList<int> &selectedRows);
    bool removeEffects(const QList<int> &selectedRows);

    // ---- Write-back (main thread) ------------------------------------------------------------------------------
    void updateXMLEffect(const ReportRow &row, const QString &key, const QString &value);
    void removeXMLEffect(const ReportRow &row);
    void updateXMLMarker(const ReportRow &row, const QString &key, const QString &value);
    void updateXMLMarker(const ReportRow &row,
                         const QString &key,
                         const QString &value,
                         const std::optional<QList<platform::XMLNode>> &markerList);
    void removeXMLMarker(const ReportRow &row);
    void setXMLMarkerColorIndex(int colorIndex, platform::XMLNode colorElement);
    void setXMLMarkerSequence(const platform::XMLNode &sequence, const platform::XMLNode &clip, const ReportRow &row);
    void addModifiedSequenceUUID(const QString &uuid);
    QStringList modifiedSequenceUUIDs() const { return m_modifiedSequenceUUIDs; }

    // ---- Send to Final Cut Pro ----------------------------------------------------------------------------------
    void sendToFCP();
    QString generateXMLOutput();
    // A detached copy of the sequence with the id and name "<id>-Processed" and a new uuid.
    static platform::XMLNode renameSequence(const platform::XMLNode &sequence);

    // ---- Marker list files -------------------------------------------------------------------------------------
    // The list text of the kind ("fcp" or "avid") from markerArray().
    QString markerListText(const QString &kind) const;
    // Writes the list atomically in UTF-8; false with the reason.
    bool exportMarkerList(const QString &kind, const QString &path, QString *errorText) const;
    // Reads the files of the kind ("fcp", "avid", "fcpx") and adds their markers; the number added, or -1 when no
    // file gave a record.
    int importMarkerLists(const QString &kind, const QStringList &paths);
    // The proposed name of an exported list.
    static QString proposedMarkerListName(const QString &documentPath);

    // A test hook run at the end of each populate step, while its busy flag is still set.
    void setPopulateHook(std::function<void(PopulateStep)> hook) { m_populateHook = std::move(hook); }

protected:
    void populateStep(PopulateStep step) override;

    // Hooks answered by the window (main thread unless said otherwise).
    virtual void markerTableDidChange() {}
    virtual void effectTableDidChange() {}
    // The marker fields match the user's definitions (from the marker populate step, on the main thread).
    virtual void setupMarkerFields() {}
    // The document counts as changed (Done) or unchanged (Cleared).
    virtual void documentDidChange(bool cleared) { Q_UNUSED(cleared); }
    // An alert; callers wait for it to be dismissed.
    virtual void presentAlert(const QString &message, const QString &informativeText)
    {
        Q_UNUSED(message);
        Q_UNUSED(informativeText);
    }
    // A question with a default and a cancel button; true for the default.
    virtual bool confirm(const QString &message, const QString &defaultButton, const QString &cancelButton)
    {
        Q_UNUSED(message);
        Q_UNUSED(defaultButton);
        Q_UNUSED(cancelButton);
        return true;
    }
    // The progress sheet of the send.
    virtual void startProgress(const QString &label) { Q_UNUSED(label); }
    virtual void endProgress() {}
    // The project file the send names.
    virtual QString projectFilePath() const { return QString(); }

private:
    ReportRows filteredMarkerRows(const ReportRows &rows) const;
    void runPopulateHook(PopulateStep step);
    bool refuseWhileBusy();
    // Removes the selected rows on show of the marker or the effects table from the tree and the list, asking first.
    bool removeRows(const QList<int> &selectedRows, bool markers);
    void markChanged(const ReportRow &row);
    void setMarkerSequenceEdit(int sequenceIndex, const ReportRow &row);
    void setMarkerClipEdit(int clipIndex, const ReportRow &row);
    platform::XMLNode buildMarkerElement(const QString &name, const QString &comment, qint64 inPoint, qint64 outPoint);
    // The sequence menu index of the name, else 1.
    int sequenceIndexNamed(const QString &parentName) const;
    // The sequence and clip menu indexes of the clip of the name meant for a marker at the timecode, if any.
    std::optional<std::pair<int, int>> clipNamed(const QString &clipName, const QString &startTimecode);
    // Appends a new marker to the sequence of the menu index, or to its clip of the clip menu index (0 for none),
    // and its row to the lists; null without such a sequence.
    ReportRow insertMarker(const QString &name,
                           qint64 inPoint,
                           qint64 outPoint,
                           const QString &comment,
                           const QString &colorName,
                           int sequenceIndex,
                           int clipIndex);

    ReportRows m_markerArray;
    ReportRows m_effectArray;
    ReportRows m_markerTableArray;
    ReportRows m_effectTableArray;
    int m_markerFilterIndex = 0;
    QString m_markerSortKey;
    bool m_markerSortAscending = true;
    int m_effectKindIndex = 0;
    bool m_effectShowDefaults = false;
    QString m_effectSearchText;
    QString m_effectSortKey;
    bool m_effectSortAscending = true;
    QStringList m_modifiedSequenceUUIDs;
    std::function<void(PopulateStep)> m_populateHook;
};

} // namespace pembrill
