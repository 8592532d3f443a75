/*
 * Models the contents of a template bundle as a tree of file and folder nodes, and reads and
 * writes the bundle's settings. folderItemWithPath builds a folder and fills it recursively from
 * TWTemplateBundle::listing. Folders own their children, while a child refers to its parent
 * weakly, so the tree has no ownership cycles. Nodes mirror the disk but do not change it:
 * renaming one adjusts stored paths only. For archiving, the encode and decode methods must handle
 * their fields in the same order.
 */
#include "TWTemplateTree.h"

#include "FileTypes.h"
#include "PropertyList.h"
#include "TWFileManager.h"

#include <QDir>
#include <QFileInfo>

#include <dirent.h>

namespace strandby {

// The color is read from the file once, here; later label changes reach it through setColor.
TWFileItem::TWFileItem(const QString &path, const std::shared_ptr<TWFolderItem> &parent)
    : m_parent(parent)
    , m_name(QFileInfo(path).fileName())
    , m_filename(path)
    , m_color(TWFileManager::finderColorForPath(path))
{}

std::shared_ptr<TWFileItem> TWFileItem::fileItemWithPath(const QString &path,
                                                         const std::shared_ptr<TWFolderItem> &parent)
{
    return std::make_shared<TWFileItem>(path, parent);
}

// Asks for the file's label at the time of the call, so it can differ from the stored color.
int TWFileItem::colorIndex() const
{
    return TWFileManager::finderColorIndexForPath(m_filename);
}

void TWFileItem::rename(const QString &newPath)
{
    m_filename = newPath;
    m_name = QFileInfo(newPath).fileName();
}

void TWFileItem::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    coder.encodeObject(m_name);
    coder.encodeObject(m_filename);
    coder.encodeObject(static_cast<qint64>(colorIndex()));
}

void TWFileItem::initWithCoder(platform::KeyedUnarchiver &coder)
{
    m_name = coder.decodeObject().toString();
    m_filename = coder.decodeObject().toString();
    m_color = TWFileManager::finderColorForColorIndex(static_cast<int>(coder.decodeObject().toLongLong()));
}

// Both classes are needed even for a single dragged folder, since its children may be files or
// folders.
const platform::KeyedClassTable &TWFileItem::archiveClasses()
{
    static const platform::KeyedClassTable classes = platform::KeyedClassTable().add<TWFileItem>().add<TWFolderItem>();
    return classes;
}

// The custom destination is not archived, so an unarchived folder does not bring it along.
void TWFolderItem::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    coder.encodeObject(m_name);
    coder.encodeObject(m_filename);
    QVariantList children;
    for (const auto &child : m_children)
        children.append(platform::archivedObject(child));
    coder.encodeObject(children);
    coder.encodeObject(static_cast<qint64>(colorIndex()));
}

void TWFolderItem::initWithCoder(platform::KeyedUnarchiver &coder)
{
    m_name = coder.decodeObject().toString();
    m_filename = coder.decodeObject().toString();
    // Keeps a node that already has children from ending up with both sets.
    m_children.clear();
    for (const QVariant &child : coder.decodeObject().toList()) {
        if (auto node = platform::archivedObjectCast<TWFileItem>(child))
            m_children.push_back(node);
    }
    m_color = TWFileManager::finderColorForColorIndex(static_cast<int>(coder.decodeObject().toLongLong()));
}

// Filling is a separate step because shared_from_this() works only once a shared_ptr owns the
// node, which is not yet so in the constructor.
std::shared_ptr<TWFolderItem> TWFolderItem::folderItemWithPath(const QString &path,
                                                               const std::shared_ptr<TWFolderItem> &parent)
{
    auto folder = std::make_shared<TWFolderItem>(path, parent);
    folder->populateChildren();
    return folder;
}

void TWFolderItem::populateChildren()
{
    m_children.clear();
    const auto self = std::static_pointer_cast<TWFolderItem>(shared_from_this());
    for (const QString &name : TWTemplateBundle::listing(m_filename)) {
        const QString path = m_filename + QLatin1Char('/') + name;
        // A package such as "Report.rtfd" becomes a file node and is not entered. The dot test
        // applies to the other branch, so ".DS_Store" is skipped but a plain folder named
        // ".config" gets a node.
        if (TWFileManager::isDirectoryAtPath(path) && !platform::FileTypes::isPackageAtPath(path))
            m_children.push_back(folderItemWithPath(path, self));
        else if (!name.startsWith(QLatin1Char('.')))
            m_children.push_back(TWFileItem::fileItemWithPath(path, self));
    }
}

void TWFolderItem::rename(const QString &newPath)
{
    // Children keep their names and get the new prefix, and subfolders pass it on through the
    // virtual call. Renaming ".../Files/A" to ".../Files/B" turns ".../Files/A/x.txt" into
    // ".../Files/B/x.txt".
    for (const auto &child : m_children)
        child->rename(newPath + QLatin1Char('/') + child->name());
    TWFileItem::rename(newPath);
}

QString TWTemplateBundle::filesFolder(const QString &bundlePath)
{
    return bundlePath + QStringLiteral("/Files");
}

QString TWTemplateBundle::settingsPath(const QString &bundlePath)
{
    return bundlePath + QStringLiteral("/Settings.plist");
}

QVariantMap TWTemplateBundle::customDestinations(const QString &bundlePath)
{
    const auto settings = platform::PropertyList::readFile(settingsPath(bundlePath));
    if (!settings)
        return {};
    // A missing key or a value of another type also gives an empty map.
    return settings->toMap().value(kCustomDestinations).toMap();
}

bool TWTemplateBundle::writeCustomDestinations(const QString &bundlePath, const QVariantMap &destinations)
{
    // The file is written with this one key, so the map passed in must hold every destination that
    // is to be kept.
    return platform::PropertyList::writeFile(QVariantMap{{kCustomDestinations, destinations}},
                                             settingsPath(bundlePath));
}

QString TWTemplateBundle::templateName(const QString &bundlePath)
{
    const QString name = QFileInfo(bundlePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Cuts at the last dot, so "Invoice.v2.sbt" gives "Invoice.v2". A name without a dot, or with
    // its only dot in front, stays whole.
    return dot > 0 ? name.left(dot) : name;
}

bool TWTemplateBundle::hasBundleExtension(const QString &path)
{
    return QFileInfo(path).suffix().compare(kExtension, Qt::CaseInsensitive) == 0;
}

QStringList TWTemplateBundle::listing(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    // A folder that cannot be opened looks the same to callers as an empty one.
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        // Without this test populateChildren would enter "." as a subfolder and recurse without
        // end.
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace strandby
