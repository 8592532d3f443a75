// The batch's edit panels without their widgets: the metadata rows and the conform rate, and the edits they
// record.
#include "BatchDocumentModel.h"

#include "Format.h"
#include "Movie.h"
#include "PropertyList.h"
#include "TWMetadataController.h"
#include "UserDefaults.h"

namespace velmora {

namespace {

const QString kDescription = QStringLiteral("description");
const QString kValue = QStringLiteral("value");
const QString kKey = QStringLiteral("key");
const QString kAttribute = QStringLiteral("attribute");
const QString kDisplayNameKey = QStringLiteral("com.apple.quicktime.displayname");
const QString kCopyrightKey = QStringLiteral("com.apple.quicktime.copyright");
const QString kCopyrightAttribute = QStringLiteral("QTMovieCopyrightAttribute");

// The metadata key a row's value is shown under: its own, or for the Copyright row the movie's copyright.
QString keyOfRow(const QVariantMap &row)
{
    // A row that has a key entry uses it even when it is empty; setMetadataValue then refuses the
    // edit.
    if (row.contains(kKey))
        return row.value(kKey).toString();
    if (row.value(kAttribute).toString() == kCopyrightAttribute)
        return kCopyrightKey;
    return QString();
}

std::shared_ptr<BatchInvocation> recordedSet(const QString &value, const QString &key)
{
    std::shared_ptr<BatchInvocation> call = BatchDocumentModel::invocationForSelector(
        QStringLiteral("setMetaDataValue:forKey:movie:"), QStringLiteral("TWMetadataController"));
    // Argument numbers start at 2, as in Objective-C invocations, where 0 and 1 are the receiver
    // and the selector.
    call->setArgument(value, 2);
    call->setArgument(key, 3);
    // Marks the movie's slot. The edit is recorded without a movie, and processQueueForMovie puts
    // each file's movie here.
    call->setArgument(TWPlaceholderMovie::placeholder(), 4);
    return call;
}

} // namespace

void BatchDocumentModel::loadMetadataForMovie(platform::Movie *movie)
{
    // A null movie leaves the rows empty, which clears the table instead of keeping the last
    // movie's rows.
    QVariantList rows;
    if (movie) {
        rows.append(QVariantMap{
            {kDescription, QStringLiteral("Title")}, {kValue, movie->displayName()}, {kKey, kDisplayNameKey}});
        rows.append(QVariantMap{{kDescription, QStringLiteral("Copyright")},
                                {kValue, movie->copyright()},
                                {kAttribute, kCopyrightAttribute}});
        rows.append(TWMetadataController::metaDataArrayFromMetaDataReference(TWMetaDataReference::forMovie(*movie))
                        .value_or(QVariantList()));
    }
    m_metaArray = rows;
    reloadMetadataTable();
}

QString BatchDocumentModel::descriptionForMetadataKey(const QString &key) const
{
    if (key.isNull())
        return QString();
    // Read at each call, so a changed setting counts from the next lookup.
    if (platform::UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("rawMetadataKeys")) == 1)
        return QString();
    for (const QVariant &groupValue : metadataGroups()) {
        const QVariantMap group = groupValue.toMap();
        for (const QVariant &entryValue : group.value(QStringLiteral("keys")).toList()) {
            const QVariantMap entry = entryValue.toMap();
            // The first match in file order wins: an entry named "Artist" in a group named
            // "Common" gives "Common: Artist".
            if (entry.value(kKey).toString() == key)
                return group.value(QStringLiteral("name")).toString() + QStringLiteral(": ")
                       + entry.value(QStringLiteral("name")).toString();
        }
    }
    return QString();
}

QVariantList BatchDocumentModel::metadataGroups()
{
    // A file that cannot be read gives an empty list, so lookups find no description and do not
    // fail.
    return platform::PropertyList::readFile(TWMetadataController::metadataPlistPath()).value_or(QVariant()).toList();
}

bool BatchDocumentModel::setMetadataValue(int row, const QString &value)
{
    if (row < 0 || row >= m_metaArray.size())
        return false;
    QVariantMap entry = m_metaArray.at(row).toMap();
    const QString key = keyOfRow(entry);
    if (key.isEmpty())
        return false;
    // Only the queue and the table change here; the movie itself is edited when the queue is
    // replayed.
    queueInvocation(recordedSet(value, key),
                    platform::format(QStringLiteral("Set metadata field %@ to %@"), key, value));
    entry.insert(kValue, value);
    // The entry is a copy taken out of the list, so the new value shows only once the map is
    // stored back.
    m_metaArray[row] = entry;
    reloadMetadataTable();
    return true;
}

int BatchDocumentModel::addMetdataKey(const QString &key, const QString &value, bool withDescription)
{
    queueInvocation(recordedSet(value, key), platform::format(QStringLiteral("Add metadata %@=%@"), key, value));
    QVariantMap entry{{kValue, value}, {kKey, key}};
    const QString description = withDescription ? descriptionForMetadataKey(key) : QString();
    if (!description.isEmpty())
        entry.insert(kDescription, description);
    m_metaArray.append(entry);
    reloadMetadataTable();
    // The first row with the key is the answer, not always the new one: adding key A to a table
    // that holds A and B appends row 2 but answers 0.
    for (int row = 0; row < m_metaArray.size(); ++row)
        if (m_metaArray.at(row).toMap().value(kKey).toString() == key)
            return row;
    return int(m_metaArray.size()) - 1;
}

bool BatchDocumentModel::removeMetaDataAtIndex(int row)
{
    if (row < 0 || row >= m_metaArray.size())
        return false;
    const QVariantMap entry = m_metaArray.at(row).toMap();
    std::shared_ptr<BatchInvocation> call
        = invocationForSelector(QStringLiteral("removeMetaData:fromMovie:"), QStringLiteral("TWMetadataController"));
    call->setArgument(entry, 2);
    call->setArgument(TWPlaceholderMovie::placeholder(), 3);
    const QString named = entry.contains(kKey) ? entry.value(kKey).toString() : entry.value(kDescription).toString();
    queueInvocation(call, platform::format(QStringLiteral("Remove metadata %@"), named));
    m_metaArray.removeAt(row);
    reloadMetadataTable();
    return true;
}

double BatchDocumentModel::conformRateFromText(const QString &typed, QString *normalised)
{
    QString text = typed.trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    // Filled in before the number is checked, so the caller gets the text even when the rate is
    // refused.
    if (normalised)
        *normalised = text;
    bool isNumber = false;
    const double rate = text.toDouble(&isNumber);
    return isNumber && rate >= 1.0 ? rate : 0.0;
}

bool BatchDocumentModel::conformFrameRate(const QString &typed)
{
    QString text;
    const double rate = conformRateFromText(typed, &text);
    // An exact comparison holds here, since a refusal is the literal 0.0 and an accepted rate is
    // at least 1.
    if (rate == 0.0)
        return false;
    // The description shows the tidied text, not the parsed number: "25,0" is listed as "Conform
    // movie to 25.0 fps".
    queueConform(rate, platform::format(QStringLiteral("Conform movie to %@ fps"), text));
    return true;
}

} // namespace velmora
