#pragma once

#include "KeyedArchiver.h"

#include <QColor>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

namespace strandby {

class TWFolderItem;

// One file or package of a template's tree. Archived (platform::KeyedArchiver, class "TWFileItem") as fields without
// keys: the name, the path and the label number; a folder ("TWFolderItem") has its children between path and label.
// An unarchived node has no parent.
class TWFileItem : public std::enable_shared_from_this<TWFileItem>, public platform::KeyedCoding
{
public:
    TWFileItem() = default;
    TWFileItem(const QString &path, const std::shared_ptr<TWFolderItem> &parent);
    virtual ~TWFileItem() = default;

    static std::shared_ptr<TWFileItem> fileItemWithPath(const QString &path,
                                                        const std::shared_ptr<TWFolderItem> &parent);

    virtual bool isFolder() const { return false; }
    std::shared_ptr<TWFolderItem> parent() const { return m_parent.lock(); }
    QString name() const { return m_name; }
    QString filename() const { return m_filename; }
    std::optional<QColor> color() const { return m_color; }
    void setColor(std::optional<QColor> color) { m_color = color; }
    int colorIndex() const;
    virtual void rename(const QString &newPath);

    QString archiveClassName() const override { return QStringLiteral("TWFileItem"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    void initWithCoder(platform::KeyedUnarchiver &coder) override;
    // The classes a drag of nodes may hold.
    static const platform::KeyedClassTable &archiveClasses();

protected:
    std::weak_ptr<TWFolderItem> m_parent;
    QString m_name;
    QString m_filename;
    std::optional<QColor> m_color;
};

using TWItemList = std::vector<std::shared_ptr<TWFileItem>>;

// One folder (not a package) of the tree, with its entries in listing order.
class TWFolderItem : public TWFileItem
{
public:
    using TWFileItem::TWFileItem;

    static std::shared_ptr<TWFolderItem> folderItemWithPath(const QString &path,
                                                            const std::shared_ptr<TWFolderItem> &parent);

    bool isFolder() const override { return true; }
    const TWItemList &children() const { return m_children; }
    // Rebuilds the children: folders that are not packages as folder nodes, other entries not beginning with "."
    // as file nodes.
    void populateChildren();
    QString customDestination() const { return m_customDestination; }
    void setCustomDestination(const QString &destination) { m_customDestination = destination; }
    void rename(const QString &newPath) override;

    QString archiveClassName() const override { return QStringLiteral("TWFolderItem"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    void initWithCoder(platform::KeyedUnarchiver &coder) override;

private:
    TWItemList m_children;
    QString m_customDestination;
};

// The template bundle on disk: "<name>.sbt" with "Files" and "Settings.plist".
class TWTemplateBundle
{
public:
    static inline const QString kExtension = QStringLiteral("sbt");
    static inline const QString kCustomDestinations = QStringLiteral("customDestinations");

    static QString filesFolder(const QString &bundlePath);
    static QString settingsPath(const QString &bundlePath);
    // "customDestinations" of "Settings.plist": top-level folder name → destination folder; empty without a file.
    static QVariantMap customDestinations(const QString &bundlePath);
    // Rewrites "Settings.plist" whole and atomically.
    static bool writeCustomDestinations(const QString &bundlePath, const QVariantMap &destinations);
    static QString templateName(const QString &bundlePath);
    static bool hasBundleExtension(const QString &path);
    // A listing of a folder in the order the file system gives it, hidden entries included.
    static QStringList listing(const QString &folder);
};

} // namespace strandby
