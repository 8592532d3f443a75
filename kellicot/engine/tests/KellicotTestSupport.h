#pragma once

#include "KellicotPreferences.h"
#include "TransferController.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace kellicottest {

struct CardFile
{
    QString path;         // relative to the card
    qint64 sizeBytes = 0; // filled with reproducible noise
};

// Writes reproducible, incompressible bytes (a different stream per seed).
bool writePatternFile(const QString &path, qint64 sizeBytes, std::uint32_t seed);
// Makes a card folder with the files; answers the card's path.
QString makeCard(const QString &folder, const QString &name, const QList<CardFile> &files);
// The files of a folder below it, in the order the transfer copies them (sorted by name, depth first, hidden ones
// included), as paths relative to the folder.
QStringList filesInCopyOrder(const QString &folder);
// Digests of many files by one run of a coreutils tool ("md5sum", "sha1sum"): path → digest.
QHash<QString, QString> coreutilsDigests(const QString &tool, const QStringList &paths);
// "checksums.txt" of a destination as listed path → digest; empty when absent.
QHash<QString, QString> readChecksumFile(const QString &folder);
// The digest tool ("md5sum", "sha1sum") checks the folder's "checksums.txt" from the folder, every line OK.
bool checksumFileChecks(const QString &folder, const QString &tool);
// True when `diff -r` finds the copy equal to the card, ignoring the checksum file, the card's done flag, the
// top-level system names and the names of the patterns given.
bool treesEqual(const QString &card,
                const QString &copy,
                QString *differences = nullptr,
                const QStringList &alsoExcluded = {});
// True when the test process may mount file systems.
bool canMount();

// Records what the engine asks of the window.
class RecordingInterface : public kellicot::TransferInterface
{
public:
    void reloadVolumeTable() override { ++reloads; }
    void showVerificationFailureForVolume(const std::shared_ptr<TWVolume> &volume) override
    {
        const std::lock_guard lock(mutex);
        failurePanels.append(volume->name());
    }
    void showAlert(const QString &messageText, const QString &) override
    {
        const std::lock_guard lock(mutex);
        alerts.append(messageText);
    }
    void setWindowTitle(const QString &title) override
    {
        const std::lock_guard lock(mutex);
        titles.append(title);
    }
    void setTotalRemainingSpaceText(const QString &text) override
    {
        const std::lock_guard lock(mutex);
        spaceTexts.append(text);
    }

    std::mutex mutex;
    std::atomic<int> reloads{0};
    QStringList failurePanels;
    QStringList alerts;
    QStringList titles;
    QStringList spaceTexts;
};

// A fresh preference domain, two metadata fields in the path (Day "1" and Reel "A001", both fixed), the given
// destinations enabled, and a controller whose hooks the test may set before making it.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the controller (after the test set its hooks).
    kellicot::TransferController &controller();
    std::shared_ptr<TWVolume> listVolume(const QString &cardPath, bool isFolder = false);
    void setDestinations(const QStringList &roots);
    // The folder a first transfer of a card lands in under the root.
    QString firstFolder(const QString &root) const;
    // Waits for every job; fails the test when they do not end.
    void waitForJobs();
    // One file's copy as the engine asks for it; copy() runs the engine's own verified copy.
    struct CopyCall
    {
        QString source;
        QStringList targets;
        TWFileCopyDelegate *delegate = nullptr;
        std::function<bool(TWFileCopyDelegate *delegate)> copyWith;
        bool copy() const { return copyWith(delegate); }
    };
    // Sends every file's copy through the wrapper (set before the controller is made).
    void wrapCopies(std::function<bool(const CopyCall &call)> wrapper);
    // Replaces the disk information tool: "info" answers the plist (a DiskUUID), "list" the device.
    void fakeDiskTool(const QString &diskUUID, const QString &device = {});

    QString m_folder;
    QStringList m_roots;
    kellicot::TransferController::Hooks m_hooks;
    RecordingInterface m_interface;
    std::unique_ptr<kellicot::TransferController> m_controller;
    std::mutex m_notificationsLock;
    QStringList m_notifications; // "title|description|name"
};

} // namespace kellicottest
