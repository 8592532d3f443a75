/*
 * Works out the eight folders in which Final Cut Pro or Express keeps its scratch, capture,
 * render, cache and autosave files. loadDataForTypes first tries the path cache, which counts only
 * while the modification date of the preference file matches. Otherwise the raw bytes of that file
 * are scanned for key names, and the text after each key is handed through storeKey to
 * setPathForKey, which turns a colon-separated path into a slash path. setupDefaults then derives
 * the folders still empty from those that were found, and cacheData saves the result. The key
 * table and properties() are paired by index, so their orders must stay the same.
 */
#include "TWFCPPrefParser.h"

#include "DiskInfo.h"
#include "PropertyList.h"
#include "StandardFolders.h"
#include "SystemLog.h"
#include "TWLocalPaths.h"
#include "Workspace.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <exception>

namespace {

// Bytes looked at in each step of the scan. The longest marker is 15 bytes, so a smaller window
// could never match it.
constexpr int kWindow = 15;
// Once the scan is more than this many bytes past the start of a key, the key is stored with the
// values found so far.
constexpr int kStoreDistance = 400;
constexpr int kEndDistance = 600;
// Applies only to pieces that begin and end inside one window: "A:B" is dropped there, while a
// value carried over from an earlier window is kept whatever its length.
constexpr int kMinimumValueLength = 8;

// One recognised key. The spelling in the preference file and the one in the cache can differ, as
// in "autoSaveVault" and "autosaveVault".
struct KeyInfo
{
    const char *name;
    const char *cacheKey;
    const char *folderName; // enforced as the last path component; none for the scratch folder itself
};

// The order must match properties(), because setPathForKey, loadCacheData and cacheData use an
// index into this table to pick the member. A new key needs an entry at the same place in both.
const std::array<KeyInfo, 8> kKeys{{
    {"audiorender", "audioRender", "Audio Render Files"},
    {"render", "render", "Render Files"},
    {"audiocapture", "audioCapture", "Audio Capture Scratch"},
    {"capture", "capture", "Capture Scratch"},
    {"scratch", "scratch", nullptr},
    {"waveform", "waveform", "Waveform Cache Files"},
    {"thumbnail", "thumbnail", "Thumbnail Cache Files"},
    {"autoSaveVault", "autosaveVault", "Autosave Vault"},
}};

// Kept out of the table on purpose: meeting it ends the key before it, so its values are not taken
// for that key's, and setPathForKey then finds no entry for it and stores nothing.
const QString kSearchLocations = QStringLiteral("searchLocations");

// Every key name the scan recognises, the dropped "searchLocations" included.
bool isKeyName(const QString &piece)
{
    if (piece == kSearchLocations)
        return true;
    for (const KeyInfo &key : kKeys)
        if (piece == QLatin1String(key.name))
            return true;
    return false;
}

// The marker of each key: its length as one character, then its text ("searchLocations" is marked by the first 14
// letters after the length of the whole name).
const QList<QByteArray> &markers()
{
    // Built on the first call and shared afterwards. The length byte keeps "render" from matching
    // inside "audiorender", where the byte before it is a letter.
    static const QList<QByteArray> list = [] {
        QList<QByteArray> all;
        for (const KeyInfo &key : kKeys) {
            const QByteArray name(key.name);
            all << QByteArray(1, char(name.size())) + name;
        }
        // The length byte and 14 letters fill the 15-byte window exactly; with all 15 letters the
        // marker would be 16 bytes long and could not match.
        all << QByteArray(1, char(kSearchLocations.size())) + kSearchLocations.left(14).toLatin1();
        return all;
    }();
    return list;
}

bool isTextCharacter(uchar c)
{
    // Zero counts as text, so zeros inside or after a value do not split it; formatPath trims them
    // later. The length bytes of the markers, 6 to 15, are not text and therefore act as
    // separators.
    return (c >= 32 && c <= 126) || c == 0 || c == 167 || c == 177;
}

QString latin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

QString trimmedOfZeros(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() == 0)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() == 0)
        --end;
    return text.mid(begin, end - begin);
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty string.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return slash == 0 ? QStringLiteral("/") : QString();
    return path.left(slash);
}

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// What the scan carries from one window to the next: the current key, its finished values, and in
// valueText the start of a value that ran up to the end of a window.
struct TWFCPPrefParser::ScanState
{
    QString currentKey; // empty: no key is current
    QString valueText;
    QStringList values;
    qsizetype keyStart = 0;

    // Clears what was collected for the former key, so storeKey has to run first. An empty key
    // puts the scan back to searching for a marker.
    void beginKey(const QString &key, qsizetype position)
    {
        currentKey = key;
        valueText.clear();
        values.clear();
        keyStart = position;
    }
};

TWFCPPrefParser::TWFCPPrefParser(bool finalCutExpress)
    : m_isFCE(finalCutExpress)
{}

QString TWFCPPrefParser::applicationName() const
{
    return m_isFCE ? QStringLiteral("Express") : QStringLiteral("Pro");
}

QString TWFCPPrefParser::cacheEntryName() const
{
    return m_isFCE ? QStringLiteral("Final Cut Express") : QStringLiteral("Final Cut Pro");
}

QString TWFCPPrefParser::cacheFilePath()
{
    return joined(TWLocalPaths::cacheDirectory(true), kCacheFileName);
}

// Tries the fixed places first, the Final Cut Studio folder before the plain one, and asks the
// system by bundle identifier only when neither is a folder.
QString TWFCPPrefParser::fcpBundlePath() const
{
    const QString applications = TWLocalPaths::applicationDirectory(false);
    const QStringList candidates
        = m_isFCE ? QStringList{joined(applications, QStringLiteral("Final Cut Express.app"))}
                  : QStringList{joined(applications, QStringLiteral("Final Cut Studio/Final Cut Pro.app")),
                                joined(applications, QStringLiteral("Final Cut Pro.app"))};
    for (const QString &candidate : candidates)
        if (QFileInfo(candidate).isDir())
            return candidate;
    return platform::Workspace::fullPathForApplication(m_isFCE ? QStringLiteral("com.apple.FinalCutExpress")
                                                               : QStringLiteral("com.apple.FinalCutPro"));
}

QString TWFCPPrefParser::preferenceFilePath()
{
    // The flag is set before the first attempt, so a failed search is remembered too: later calls
    // return the empty path without searching or logging again.
    if (m_preferencePathWorkedOut || !m_preferenceFilePath.isEmpty())
        return m_preferenceFilePath;
    m_preferencePathWorkedOut = true;
    const QString bundle = fcpBundlePath();
    if (bundle.isEmpty()) {
        setNil();
        return {};
    }
    const std::optional<QVariant> info
        = platform::PropertyList::readFile(joined(bundle, QStringLiteral("Contents/Info.plist")));
    if (!info || info->typeId() != QMetaType::QVariantMap) {
        platform::SystemLog::write(QStringLiteral("Unable to find Final Cut %1 info plist.").arg(applicationName()));
        setNil();
        return {};
    }
    const QString shortVersion = info->toMap().value(QStringLiteral("CFBundleShortVersionString")).toString();
    if (shortVersion.isEmpty()) {
        platform::SystemLog::write(
            QStringLiteral("Unable to locate Final Cut %1 version number.").arg(applicationName()));
        setNil();
        return {};
    }
    // Only the first character of the version counts, so "6.0.6" leads to the preferences named
    // "6.0".
    const QString version = shortVersion.left(1) + QStringLiteral(".0");
    const QString userData = m_isFCE ? QStringLiteral("/Final Cut Express User Data/Final Cut Express %1 Prefs.fcset")
                                     : QStringLiteral("/Final Cut Pro User Data/Final Cut Pro %1 Prefs.fcset");
    m_preferenceFilePath = TWLocalPaths::prefsDirectory(true) + userData.arg(version);
    return m_preferenceFilePath;
}

QString TWFCPPrefParser::bootVolumeName()
{
    return platform::DiskInfo::rootVolumeName();
}

QString TWFCPPrefParser::defaultRootFolder() const
{
    return joined(TWLocalPaths::documentDirectory(true),
                  m_isFCE ? QStringLiteral("Final Cut Express Documents") : QStringLiteral("Final Cut Pro Documents"));
}

// Turns a colon path that begins with a volume name into a slash path. With "Macintosh HD" as the
// boot volume, "Macintosh HD:Users:me" becomes "/Users/me"; any other volume keeps its name and
// goes under a volume root.
QString TWFCPPrefParser::formatPath(const QString &hfsPath)
{
    QString text = trimmedOfZeros(hfsPath);
    if (!text.isEmpty()) {
        // A leading character equal to the number of characters after it is taken as a length and
        // removed. Lengths from 32 to 126 are text characters to the scan and so stay in front of
        // the value: a 40-character path arrives as 41 characters, the first with code 40. The
        // zeros must be trimmed before this, or the count would not agree.
        const int low = text.at(0).unicode() & 0xff;
        if (low == text.size() - 1)
            text.remove(0, 1);
        if (low == 0 && !text.isEmpty())
            text.remove(0, 1);
    }
    QStringList components = text.split(QLatin1Char(':'));
    for (QString &component : components)
        component = trimmedOfZeros(component);
    // The boot volume is mounted at "/", so its name is dropped instead of becoming a folder.
    if (!components.isEmpty() && components.first() == bootVolumeName())
        return QLatin1Char('/') + components.mid(1).join(QLatin1Char('/'));
    // Another volume: under the first volume root that holds it, else the first root.
    const QStringList roots = platform::StandardFolders::volumeRoots();
    QString root = roots.isEmpty() ? QStringLiteral("/Volumes") : roots.first();
    if (!components.isEmpty()) {
        for (const QString &candidate : roots) {
            if (QFileInfo::exists(joined(candidate, components.first()))) {
                root = candidate;
                break;
            }
        }
    }
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root + QLatin1Char('/') + components.join(QLatin1Char('/'));
}

// Clears the eight folders only; the preference file path and the note that it was worked out
// stay.
void TWFCPPrefParser::setNil()
{
    for (QString *path : properties())
        path->clear();
}

std::array<QString *, 8> TWFCPPrefParser::properties()
{
    return {&m_audioRender, &m_render, &m_audioCapture, &m_capture, &m_scratch, &m_waveform, &m_thumbnail, &m_autosave};
}

// Stores the first usable value of a key in its member. A key without one leaves the member as it
// was, and a key met again later in the file replaces the earlier path.
void TWFCPPrefParser::setPathForKey(const QString &key, const QStringList &values)
{
    qsizetype begin = 0;
    qsizetype end = key.size();
    // The scan passes the text of a whole window as the key, so zeros or signs may cling to the
    // name; they must go before the exact comparison below.
    while (begin < end && !key.at(begin).isLetterOrNumber())
        ++begin;
    while (end > begin && !key.at(end - 1).isLetterOrNumber())
        --end;
    const QString name = key.mid(begin, end - begin);
    QString hfsPath;
    for (const QString &value : values) {
        const qsizetype colon = value.indexOf(QLatin1Char(':'));
        // A path needs a volume name before its first colon and something after it:
        // "Media:Scratch" passes, ":Scratch" and "Media:" do not.
        if (colon > 0 && colon < value.size() - 1) {
            hfsPath = value;
            break;
        }
    }
    if (hfsPath.isEmpty())
        return;
    const std::array<QString *, 8> paths = properties();
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (name != QLatin1String(kKeys[i].name))
            continue;
        QString path = formatPath(hfsPath);
        // A preference may name only the enclosing folder: for "render", "/Volumes/Media" becomes
        // "/Volumes/Media/Render Files", while a path already ending in that name is kept.
        if (kKeys[i].folderName && lastComponent(path) != QLatin1String(kKeys[i].folderName))
            path = joined(path, QLatin1String(kKeys[i].folderName));
        *paths[i] = path;
        return;
    }
}

// Stores the current key and strikes it off the wanted list; true tells the scan that nothing
// wanted is left. Without a list it never returns true, so the whole file is read.
bool TWFCPPrefParser::storeKey(ScanState &state, std::optional<QStringList> &wanted)
{
    if (state.currentKey.isEmpty())
        return false;
    setPathForKey(state.currentKey, state.values);
    if (!wanted)
        return false;
    QString name = state.currentKey;
    while (!name.isEmpty() && !name.back().isLetterOrNumber())
        name.chop(1);
    while (!name.isEmpty() && !name.front().isLetterOrNumber())
        name.remove(0, 1);
    // The key is struck off even when none of its values was a usable path, since the scan has
    // then passed it all the same.
    wanted->removeAll(name);
    return wanted->isEmpty();
}

// Searches byte by byte until a marker stands at the start of the window, then collects values in
// steps of a whole window. In those larger steps a following key can lie anywhere in the window,
// so it is also looked for among the pieces between non-text bytes.
void TWFCPPrefParser::scan(const QByteArray &bytes, std::optional<QStringList> &wanted)
{
    ScanState state;
    const qsizetype length = bytes.size();
    qsizetype position = 0;
    // Keeps every window at its full 15 bytes, so front() and back() below always have a byte to
    // read. The sizes are signed, so a short input simply skips the loop.
    while (position < length - 16) {
        const QByteArray window = bytes.mid(position, kWindow);
        qsizetype first = 0;
        qsizetype last = window.size();
        while (first < last && !isTextCharacter(uchar(window.at(first))))
            ++first;
        while (last > first && !isTextCharacter(uchar(window.at(last - 1))))
            --last;
        const QByteArray core = window.mid(first, last - first);
        if (core.isEmpty()) {
            position += 1;
            continue;
        }
        const bool marked = std::any_of(
            markers().begin(), markers().end(), [&](const QByteArray &marker) { return window.startsWith(marker); });
        if (marked) {
            // The former key has to be stored before beginKey clears its values.
            if (storeKey(state, wanted))
                return;
            state.beginKey(latin1(core), position);
            // The core leaves out the length byte, so this lands on the last byte of the core, not
            // behind it.
            position += core.size();
            continue;
        }
        if (!state.currentKey.isEmpty() && state.keyStart != 0) {
            // Limits how far a key can reach, so that unrelated text further on is not taken for
            // its values.
            const qsizetype distance = position - state.keyStart;
            if (distance > kEndDistance)
                return;
            if (distance > kStoreDistance) {
                if (storeKey(state, wanted))
                    return;
                state.beginKey(QString(), 0);
                position += 1;
                continue;
            }
        }
        if (state.currentKey.isEmpty()) {
            // Single steps matter here: a marker is recognised only at the very start of a window,
            // and a larger step could jump over it.
            position += 1;
            continue;
        }
        // Cuts the window at each non-text byte. Neighbouring separators give empty pieces, and a
        // window ending in a separator gives an empty last piece.
        QList<QByteArray> pieces;
        QByteArray piece;
        for (const char c : window) {
            if (isTextCharacter(uchar(c))) {
                piece += c;
            } else {
                pieces << piece;
                piece.clear();
            }
        }
        pieces << piece;
        // No separator at all: the window is the middle of a longer value, which goes on in the
        // next one.
        if (pieces.size() == 1) {
            state.valueText += latin1(window);
            position += kWindow;
            continue;
        }
        bool inProgress = !state.valueText.isEmpty();
        const bool continues = isTextCharacter(uchar(window.front()));
        bool keyFound = false;
        qsizetype firstValue = 0;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            // A name may be split between two windows: "cap" left in valueText and "ture" at the
            // start of this window together give "capture". If the window starts with a separator,
            // the earlier text has already ended and is not joined.
            const QString text
                = i == 0 && inProgress && continues ? state.valueText + latin1(pieces[0]) : latin1(pieces[i]);
            if (!isKeyName(text))
                continue;
            if (storeKey(state, wanted))
                return;
            state.beginKey(text, position);
            inProgress = false;
            keyFound = true;
            // Pieces up to and including the key name are not values of the new key.
            firstValue = i + 1;
        }
        // The pending value ended exactly at the window border, so it is complete as it stands.
        if (inProgress && !continues) {
            state.values << state.valueText;
            state.valueText.clear();
        } else if (inProgress && continues && !keyFound) {
            state.values << state.valueText + latin1(pieces[0]);
            state.valueText.clear();
            // The first piece has just completed the pending value and must not be added a second
            // time.
            firstValue = 1;
        }
        // The last piece is left out because it may go on in the next window.
        for (qsizetype i = firstValue; i < pieces.size() - 1; ++i)
            if (pieces[i].size() >= kMinimumValueLength)
                state.values << latin1(pieces[i]);
        // Starts a value that the next window continues. When the key name itself was the last
        // piece, firstValue lies past the end, so the name is not mistaken for the start of a
        // value.
        if (firstValue <= pieces.size() - 1 && isTextCharacter(uchar(window.back())))
            state.valueText += latin1(pieces.back());
        position += kWindow;
    }
    // The end of the text ends the last key's values: a key near the end of the file is stored like the others.
    if (!state.valueText.isEmpty())
        state.values << state.valueText;
    storeKey(state, wanted);
}

// Loads all eight folders from the cache or, failing that, from the preference file. The types
// only let the scan stop early; without them every key is looked for. Standard exceptions are
// logged and go no further.
void TWFCPPrefParser::loadDataForTypes(const std::optional<QStringList> &types)
{
    try {
        if (loadCacheData())
            return;
        // A copy, because the scan removes each key it has stored from the list.
        std::optional<QStringList> wanted = types;
        setNil();
        const QString path = preferenceFilePath();
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            platform::SystemLog::write(
                QStringLiteral("Unable to load Final Cut %1 preference file %2").arg(applicationName(), path));
            setNil();
            return;
        }
        const QByteArray bytes = file.readAll();
        // Too short to scan: all folders stay empty, with neither defaults nor a cache entry.
        if (bytes.size() < 16)
            return;
        scan(bytes, wanted);
        // Must come before cacheData, so that the derived folders are saved with the ones found.
        setupDefaults();
        cacheData();
    } catch (const std::exception &error) {
        platform::SystemLog::write(
            QStringLiteral("TWFCPPrefParser loadDataForTypes: %1").arg(QString::fromLocal8Bit(error.what())));
    }
}

// Fills empty folders only; a path that was found is never replaced. The order matters, as each
// step builds on the ones before. With only "/Volumes/A/Capture Scratch" known as capture, scratch
// becomes "/Volumes/A", render "/Volumes/A/Render Files" and audio capture the capture folder
// itself.
void TWFCPPrefParser::setupDefaults()
{
    const QString root = defaultRootFolder();
    // Scratch is settled first, since the render, capture and cache folders below are built from
    // it.
    if (m_scratch.isEmpty() && m_capture.isEmpty() && m_audioCapture.isEmpty())
        m_scratch = root;
    if (!m_audioCapture.isEmpty() && m_capture.isEmpty())
        m_capture = parentOf(m_audioCapture);
    if (!m_capture.isEmpty() && m_scratch.isEmpty())
        m_scratch = parentOf(m_capture);
    if (m_waveform.isEmpty() && m_thumbnail.isEmpty() && m_autosave.isEmpty()) {
        m_waveform = joined(m_scratch, QStringLiteral("Waveform Cache Files"));
        m_thumbnail = joined(m_scratch, QStringLiteral("Thumbnail Cache Files"));
        m_autosave = joined(m_scratch, QStringLiteral("Autosave Vault"));
    }
    if (m_capture.isEmpty())
        m_capture = joined(m_scratch, QStringLiteral("Capture Scratch"));
    if (m_audioCapture.isEmpty())
        m_audioCapture = m_capture;
    if (m_render.isEmpty())
        m_render = joined(m_scratch, QStringLiteral("Render Files"));
    // Audio renders go beside the render folder, which may lie on another volume than scratch.
    if (m_audioRender.isEmpty())
        m_audioRender = joined(parentOf(m_render), QStringLiteral("Audio Render Files"));
    // One known folder of these three is enough to place the others beside it. From
    // "/Volumes/B/Thumbnail Cache Files" alone comes "/Volumes/B/Autosave Vault", and from that
    // "/Volumes/B/Waveform Cache Files" two steps down.
    if (!m_thumbnail.isEmpty() && m_waveform.isEmpty() && m_autosave.isEmpty())
        m_autosave = joined(parentOf(m_thumbnail), QStringLiteral("Autosave Vault"));
    if (!m_waveform.isEmpty() && m_autosave.isEmpty())
        m_autosave = joined(parentOf(m_waveform), QStringLiteral("Autosave Vault"));
    if (!m_autosave.isEmpty() && m_waveform.isEmpty())
        m_waveform = joined(parentOf(m_autosave), QStringLiteral("Waveform Cache Files"));
    if (!m_waveform.isEmpty() && m_thumbnail.isEmpty())
        m_thumbnail = joined(parentOf(m_waveform), QStringLiteral("Thumbnail Cache Files"));
    if (m_waveform.isEmpty()) {
        m_waveform = joined(m_scratch, QStringLiteral("Waveform Cache Files"));
        platform::SystemLog::write(QStringLiteral("waveform is empty"));
    }
    if (m_thumbnail.isEmpty()) {
        m_thumbnail = joined(parentOf(m_waveform), QStringLiteral("Thumbnail Cache Files"));
        platform::SystemLog::write(QStringLiteral("thumbnail is empty"));
    }
    if (m_autosave.isEmpty()) {
        m_autosave = joined(root, QStringLiteral("Autosave Vault"));
        platform::SystemLog::write(QStringLiteral("autosave is empty"));
    }
}

std::optional<QDateTime> TWFCPPrefParser::preferenceFileDate()
{
    const QString path = preferenceFilePath();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return std::nullopt;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return std::nullopt;
    // The cache keeps whole seconds.
    return QDateTime::fromSecsSinceEpoch(modified.toSecsSinceEpoch(), QTimeZone::utc());
}

// False means that the file must be scanned; until the entry has proved current no folder is
// touched.
bool TWFCPPrefParser::loadCacheData()
{
    const std::optional<QDateTime> modified = preferenceFileDate();
    if (!modified)
        return false;
    const std::optional<QVariant> cache = platform::PropertyList::readFile(cacheFilePath());
    if (!cache || cache->typeId() != QMetaType::QVariantMap)
        return false;
    const QVariant entryValue = cache->toMap().value(cacheEntryName());
    if (entryValue.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap entry = entryValue.toMap();
    const QDateTime cached = entry.value(QStringLiteral("modDate")).toDateTime();
    // Any difference in the date makes the entry stale, an older date as well as a newer one, so a
    // preference file restored from a backup is read again.
    if (!cached.isValid() || cached.toSecsSinceEpoch() != modified->toSecsSinceEpoch())
        return false;
    setNil();
    const std::array<QString *, 8> paths = properties();
    // A key missing from the entry gives an empty string, which setupDefaults then fills.
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        *paths[i] = entry.value(QLatin1String(kKeys[i].cacheKey)).toString();
    setupDefaults();
    m_dataIsLoaded = true;
    return true;
}

void TWFCPPrefParser::cacheData()
{
    const std::optional<QDateTime> modified = preferenceFileDate();
    if (!modified)
        return;
    const QString path = cacheFilePath();
    const std::optional<QVariant> cache = platform::PropertyList::readFile(path);
    // Pro and Express have separate entries in the same file, so what is there is read first and
    // only this application's entry is replaced. An unreadable cache is started afresh.
    QVariantMap all = cache && cache->typeId() == QMetaType::QVariantMap ? cache->toMap() : QVariantMap();
    QVariantMap entry;
    entry.insert(QStringLiteral("modDate"), *modified);
    const std::array<QString *, 8> paths = properties();
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (!paths[i]->isEmpty())
            entry.insert(QLatin1String(kKeys[i].cacheKey), *paths[i]);
    all.insert(cacheEntryName(), entry);
    QString error;
    if (!platform::PropertyList::writeFile(all, path, &error, true))
        platform::SystemLog::write(QStringLiteral("Unable to write the path cache %1: %2").arg(path, error));
}
