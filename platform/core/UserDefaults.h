#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

namespace detail {
struct DefaultsObservers;
}

// Preferences of one domain (a bundle identifier such as "com.tarnwell.Velmora", or a shared domain such as
// "com.tarnwell.global"). A value is looked up in the argument domain ("-key value" pairs of the command
// line), then the domain's per-host file "ByHost/<domain>.<machine id>.plist", then the domain's file
// "<domain>.plist" in the Preferences folder, then the registered defaults. The ordinary writes go to the
// domain's file; the per-host file is written only through the currentHost calls.
//
// Other programs read and write the same files, so every write merges only the changed key into the file
// as it is on disk, under a file lock, and replaces the file atomically; reads notice changes made by
// other processes.
class UserDefaults
{
public:
    explicit UserDefaults(const QString &domain);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // The program's own domain: the main bundle's identifier, else "com.tarnwell." and the program name.
    static UserDefaults &standardUserDefaults();

    QString domain() const { return m_domain; }
    QString filePath() const;

    void registerDefaults(const QVariantMap &defaults);
    QVariantMap registeredDefaults() const;

    // Reads. objectForKey gives the value as stored; the typed reads convert as Foundation does.
    QVariant objectForKey(const QString &key) const;
    QString stringForKey(const QString &key) const;          // strings, and numbers as text; else empty
    bool boolForKey(const QString &key) const;               // booleans, numbers != 0, "YES"/"true"/"1"...
    qint64 integerForKey(const QString &key) const;          // numbers, and the leading digits of strings
    double doubleForKey(const QString &key) const;           // numbers, and the leading number of strings
    QVariantList arrayForKey(const QString &key) const;      // only arrays
    QVariantMap dictionaryForKey(const QString &key) const;  // only dictionaries
    QByteArray dataForKey(const QString &key) const;         // only data
    QDateTime dateForKey(const QString &key) const;          // only dates
    QStringList stringArrayForKey(const QString &key) const; // arrays of strings only

    // Writes go straight to the file; false when it could not be written.
    bool setObject(const QVariant &value, const QString &key);
    bool setBool(bool value, const QString &key) { return setObject(QVariant(value), key); }
    bool setInteger(qint64 value, const QString &key) { return setObject(QVariant(value), key); }
    bool setDouble(double value, const QString &key) { return setObject(QVariant(value), key); }
    bool removeObjectForKey(const QString &key);

    // The per-host file alone: settings that belong to this user on this computer only.
    QString currentHostFilePath() const;
    QVariant currentHostObjectForKey(const QString &key) const;
    QVariantMap currentHostDomain() const;
    bool setCurrentHostObject(const QVariant &value, const QString &key); // an invalid value removes the key
    bool removeCurrentHostObjectForKey(const QString &key);

    // Key observation: the observer is called on the main thread with the key and its new value (invalid when the
    // key has no value any more) whenever the value objectForKey gives for the key changes, whether this process
    // wrote it (through any UserDefaults of the domain) or another process replaced the domain's file or its
    // per-host file. A write made on the main thread is reported before the write returns.
    using ObserverToken = quint64;
    using KeyObserver = std::function<void(const QString &key, const QVariant &value)>;
    ObserverToken addObserver(const QString &key, KeyObserver observer);
    void removeObserver(ObserverToken token);

    // The merged view of all domains.
    QVariantMap dictionaryRepresentation() const;
    // The file's contents.
    QVariantMap persistentDomain() const;
    // Forgets what was read, so the next read goes to the file.
    bool synchronize();

    static QString pathForDomain(const QString &domain);
    // "<Preferences>/ByHost/<domain>.<machine id>.plist".
    static QString currentHostPathForDomain(const QString &domain);
    static QVariantMap persistentDomainForName(const QString &domain);
    static bool setPersistentDomain(const QVariantMap &values, const QString &domain);
    static bool removePersistentDomainForName(const QString &domain);

    // The argument domain: "-key value" pairs of the program's command line (set once at start, or by tests).
    static QVariantMap argumentDomain();
    static void setArguments(const QStringList &arguments);

    // Foundation's conversions, for values read from any property list.
    static bool isNumber(const QVariant &value); // integers, reals and booleans
    static bool boolValue(const QVariant &value);
    static qint64 integerValue(const QVariant &value);
    static double doubleValue(const QVariant &value);

private:
    struct FileStamp
    {
        qint64 inode = 0;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        bool operator==(const FileStamp &) const = default;
    };
    // One preference file as last read; read again when the file on disk changes.
    struct CachedFile
    {
        QVariantMap values;
        std::optional<FileStamp> stamp;
    };
    // Callers hold m_mutex.
    QVariantMap currentFileValues() const;
    QVariantMap currentHostValues() const;
    static QVariantMap cachedValues(const QString &path, CachedFile &cache);
    bool modify(const QString &path, CachedFile &cache, const QString &key, const std::optional<QVariant> &value);

    // Compares the observed keys with their last values and reports the changes (observation, in
    // UserDefaultsObservation.cpp); writes of any instance reach every instance of the domain.
    void observedValuesMayHaveChanged();
    static void domainWritten(const QString &domain);
    void removeAllObservers();

    QString m_domain;
    std::shared_ptr<detail::DefaultsObservers> m_observers;
    mutable std::mutex m_mutex;
    QVariantMap m_registered;
    mutable CachedFile m_file;
    mutable CachedFile m_hostFile;
};

} // namespace platform
