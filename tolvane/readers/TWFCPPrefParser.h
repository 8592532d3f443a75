#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The folders Final Cut Pro 7 (or Final Cut Express) uses for render files, capture scratch, caches and autosaves,
// read from its binary preference file ("Final Cut Pro 7.0 Prefs.fcset"). The file's layout is not published: the
// reader scans its bytes for the known key names (length-prefixed strings), collects the text runs after each key,
// takes the first classic colon-separated path among them and turns it into a POSIX path. Paths the file does not
// name come from the application's own defaults. The result is cached by the preference file's modification date in
// "com.tarnwell.PathManager.cache.plist" in the user's Caches folder, one entry per application.
//
// One reader per load, used by one thread at a time; readers share nothing but the cache file, always written whole
// and atomically. Messages go to the system log.
class TWFCPPrefParser
{
public:
    static inline const QString kCacheFileName = QStringLiteral("com.tarnwell.PathManager.cache.plist");

    // Final Cut Pro, or Final Cut Express.
    explicit TWFCPPrefParser(bool finalCutExpress = false);

    void loadData() { loadDataForTypes(std::nullopt); }
    // Fills the paths for the key names given ("render", "audiorender", ...), or all; a load for chosen keys ends
    // as soon as all of them are stored. The cache answers first when it matches the preference file.
    void loadDataForTypes(const std::optional<QStringList> &types);
    void saveData() {}

    // The preference file's path, worked out once from the application's bundle; empty without one.
    QString preferenceFilePath();
    void setPreferenceFilePath(const QString &path) { m_preferenceFilePath = path; }
    // The application bundle: in the local Applications folder, else the installed one with its identifier.
    QString fcpBundlePath() const;
    // The name the root file system carries in classic paths.
    static QString bootVolumeName();
    // "Final Cut Pro Documents" (or "Final Cut Express Documents") in the user's Documents folder.
    QString defaultRootFolder() const;
    // A classic colon-separated path as a POSIX path: the boot volume's name is dropped, another volume's name is
    // found under the volume roots.
    static QString formatPath(const QString &hfsPath);
    // Stores the first colon path among the values as the key's folder.
    void setPathForKey(const QString &key, const QStringList &values);
    void setupDefaults();
    void setNil();
    bool loadCacheData();
    void cacheData();
    static QString cacheFilePath();

    QString autosavePath() const { return m_autosave; }
    QString audioCaptureScratchPath() const { return m_audioCapture; }
    QString captureScratchPath() const { return m_capture; }
    QString scratchPath() const { return m_scratch; }
    QString renderPath() const { return m_render; }
    QString audioRenderPath() const { return m_audioRender; }
    QString waveformCachePath() const { return m_waveform; }
    QString thumbnailCachePath() const { return m_thumbnail; }
    bool dataIsLoaded() const { return m_dataIsLoaded; }
    bool isFCE() const { return m_isFCE; }

private:
    struct ScanState;
    void scan(const QByteArray &bytes, std::optional<QStringList> &wanted);
    // Stores the current key; true when the wanted keys are all stored and the scan ends.
    bool storeKey(ScanState &state, std::optional<QStringList> &wanted);
    // The eight path properties, in the order of the key table.
    std::array<QString *, 8> properties();
    QString applicationName() const;
    QString cacheEntryName() const;
    std::optional<QDateTime> preferenceFileDate();

    bool m_isFCE = false;
    bool m_dataIsLoaded = false;
    QString m_preferenceFilePath;
    bool m_preferencePathWorkedOut = false;
    QString m_autosave;
    QString m_audioCapture;
    QString m_capture;
    QString m_scratch;
    QString m_render;
    QString m_audioRender;
    QString m_waveform;
    QString m_thumbnail;
};
