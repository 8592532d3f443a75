#pragma once

#include <QString>
#include <QStringList>

namespace testsupport {

// Real file systems for tests that run as root: small memory disks, file-system images on loop devices, and camera
// cards as FAT32 or exFAT images mounted through FUSE (fusefat, exfat-fuse), as a card reader would give them.
// Everything mounted or attached is undone, newest first, when the object goes. Each step answers false (with
// why() saying what failed) instead of failing the test, so a test can skip where the machine lacks a tool.
class Mounts
{
public:
    Mounts() = default;
    ~Mounts();
    Mounts(const Mounts &) = delete;
    Mounts &operator=(const Mounts &) = delete;

    // Root, /dev/fuse and the tools a kind of mount needs; the reason otherwise.
    static bool canMount(QString *whyNot = nullptr);
    static bool canMountCards(QString *whyNot = nullptr);

    bool mountTmpfs(const QString &folder, const QString &size);
    // A loop device for the image file; its node in *device.
    bool attachLoop(const QString &image, QString *device);
    // An empty ext4 file system of the size in a new image file, on a loop device, mounted at the folder.
    bool mountExt4Image(const QString &image, qint64 sizeBytes, const QString &folder, QString *device = nullptr);
    // A new FAT32 card image, on a loop device, mounted read-write through fusefat. The mount names the loop device
    // as its source, as a card reader's mount names its device. No label: fusefat would list it as a file of the
    // card's top folder, so the card's name is its mount point's.
    bool mountFatCard(const QString &image, qint64 sizeBytes, const QString &folder, QString *device = nullptr);
    // A new exFAT card image with the label, on a loop device, mounted through exfat-fuse.
    bool mountExfatCard(
        const QString &image, qint64 sizeBytes, const QString &label, const QString &folder, QString *device = nullptr);
    // Mounts a card made by mountFatCard or mountExfatCard again (after the code under test ejected it).
    bool remountCard(const QString &device, const QString &folder, bool exfat);
    // Unmounts one folder mounted here (lazily when busy).
    bool unmount(const QString &folder);

    QString why() const { return m_why; }

private:
    // A new image file of the size (sparse).
    bool makeImage(const QString &image, qint64 sizeBytes);
    bool step(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

    QStringList m_mounted; // folders, oldest first
    QStringList m_fuse;    // those mounted through FUSE
    QStringList m_loops;   // loop devices, oldest first
    QString m_why;
};

} // namespace testsupport
