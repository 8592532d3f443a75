#pragma once

// The clean-up rules of a Haverly document, each applied to the XML of one sequence (the processing run's own
// copy) and changing it in place: the track collapse that brings video items down onto as few tracks as possible
// without changing the picture (TWFCPDocCollapse.cpp), and the clip, track, gap, filter and marker rules with the
// renaming of the copy (TWFCPDocCleanup.cpp).
//
// Each rule returns the sequence element it was given, changed, or a null node when the user cancelled while it
// ran; the run then stops. The cancel flag is tested before each track, each upper item and each candidate of the
// collapse, and before each item the other rules change. Each rule shows its label through
// setProgressLabelText() first and logs its progress in the program's log.
//
// Threads: a rule runs on the processing thread; only the cancel flag is touched by another thread (the main
// thread sets it).

#include "XMLTree.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace haverly {

class TrackItems;

class TWFCPDocRules
{
public:
    // The user default whose names make clips with such an effect count as transparent.
    static inline const QString kIgnoredEffectsKey = QStringLiteral("ignoredEffects");
    // Effects whose clips show what lies below them, in this order.
    static const QStringList kTransparentEffectNames;

    TWFCPDocRules() = default;
    virtual ~TWFCPDocRules() = default;
    TWFCPDocRules(const TWFCPDocRules &) = delete;
    TWFCPDocRules &operator=(const TWFCPDocRules &) = delete;

    bool processingCancelled() const { return m_processingCancelled.load(); }
    void setProcessingCancelled(bool cancelled) { m_processingCancelled.store(cancelled); }

    // ---- Track collapse ----------------------------------------------------------------------------------------
    // Removes the clips of each lower video track that the opaque items directly above them hide completely.
    platform::XMLNode removeObscuredClips(const platform::XMLNode &sequence);
    // Moves the items of each video track (from V2 up, or from the top down with reverse) onto the track below
    // wherever that track is empty for the whole of their transition group.
    platform::XMLNode collapseTracks(const platform::XMLNode &sequence, bool reverse = true);
    // Trims, splits or removes what the opaque items directly above hide of the clips of each lower track.
    platform::XMLNode mergeClips(const platform::XMLNode &sequence);
    // Whether a clip or generator lets what lies below show through: opacity or a mix below 100, a composite
    // mode other than normal, a crop, or an effect (or a generator) among kTransparentEffectNames and the names
    // of the user default "ignoredEffects".
    bool isClipTransparent(const platform::XMLNode &clip) const;

    // ---- Clip, track, gap, filter and marker rules -------------------------------------------------------------
    // The copy's id becomes the old id (or "Sequence") followed by "-Tidied", which is also its name; it keeps
    // no other attribute, and its uuid child gets a new uuid.
    platform::XMLNode renameSequence(const platform::XMLNode &sequence);
    // Removes the disabled clips and generators of the "video" or "audio" tracks with their transition groups.
    platform::XMLNode removeDisabledClips(const platform::XMLNode &sequence, const QString &type);
    // Removes the audio clips whose level is "0", with their transition groups.
    platform::XMLNode removeSilentAudioClips(const platform::XMLNode &sequence);
    // Sets every video multiclip to collapsed.
    platform::XMLNode collapseMulticlips(const platform::XMLNode &sequence);
    // Removes the video tracks (but the first of each video element) that hold no clip and no generator.
    platform::XMLNode removeUnusedTracks(const platform::XMLNode &sequence);
    // Fills the gaps of the first video track with slug clips.
    platform::XMLNode replaceGapsWithSlugs(const platform::XMLNode &sequence);
    // Removes every filter, and every marker.
    platform::XMLNode removeFilters(const platform::XMLNode &sequence);
    platform::XMLNode removeMarkers(const platform::XMLNode &sequence);

protected:
    // Shows the rule's label in the progress sheet and returns when it is shown.
    virtual void setProgressLabelText(const QString &text) { Q_UNUSED(text); }

private:
    // The effect names that make a clip transparent: the built-in ones, then the user's.
    static QStringList transparentEffectNames();
    bool isClipTransparent(const platform::XMLNode &clip, const QStringList &effectNames) const;
    // The frames an upper item's transition group hides, [rangeStart, rangeEnd): none when the group does not
    // hide what lies below it.
    bool hiddenRange(const platform::XMLNode &item,
                     const QStringList &effectNames,
                     qint64 *rangeStart,
                     qint64 *rangeEnd) const;
    // Each item of each video track from the top down whose transition group hides what lies below it, with the
    // track below (its list and index) and the frames hidden; a step answers false when the user cancelled.
    // False when cancelled.
    using HiddenRangeStep
        = std::function<bool(TrackItems &lower, qsizetype lowerIndex, qint64 rangeStart, qint64 rangeEnd)>;
    bool forEachHiddenRange(const QList<platform::XMLNode> &tracks, const HiddenRangeStep &step);
    // The sequence's video tracks, lowest first; logs their count.
    static QList<platform::XMLNode> videoTracks(const platform::XMLNode &sequence);
    // Logs the items and removes each with its transition group; false when cancelled.
    bool removeWithGroups(const QList<platform::XMLNode> &items);
    // Trims what [rangeStart, rangeEnd) hides of one lower transition group; a part split off is told to the
    // lower track's list, the group's own changes are left to the caller.
    static void trimHiddenPart(const QList<platform::XMLNode> &group,
                               qint64 rangeStart,
                               qint64 rangeEnd,
                               TrackItems &lower);

    std::atomic<bool> m_processingCancelled{false};
};

} // namespace haverly
