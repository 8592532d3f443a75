// libsecret first: its GLib headers use names that Qt's headers define as macros.
#include <libsecret/secret.h>

#include "Keychain.h"

#include <memory>

namespace platform {

namespace {

// Every item of the suite carries these attributes, so that it can be found by any of them.
const SecretSchema *schema()
{
    // The nullptr entry ends the attribute list. SECRET_SCHEMA_NONE keeps the schema name part of
    // each match, so an item stored under another schema is not found even when its attributes are
    // equal. Being static, the struct outlives the calls that receive its address.
    static const SecretSchema s = {"com.tarnwell.Keychain",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"label", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"trusted", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

struct HashTableDeleter
{
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ValueDeleter
{
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueDeleter>;

// Frees the list nodes and drops one reference on each item, so an item that must outlive the list
// needs a reference of its own; search() takes one for its result.
struct ListDeleter
{
    void operator()(GList *list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ListDeleter>;

Attributes newAttributes()
{
    // The table frees its keys and values with g_free, so both must come from GLib's allocator.
    // insert() duplicates its strings for that reason.
    return Attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
}

// With always set to false an empty value leaves the attribute out, which makes a lookup match any
// value there. With true the empty string itself is stored and has to match exactly.
void insert(GHashTable *table, const char *name, const QString &value, bool always)
{
    if (value.isEmpty() && !always)
        return;
    g_hash_table_insert(table, g_strdup(name), g_strdup(value.toUtf8().constData()));
}

// Leaves out each empty field of the query, so a query with only a service matches all accounts of
// that service. It never looks at the trusted applications.
Attributes queryAttributes(const KeychainQuery &query)
{
    Attributes table = newAttributes();
    insert(table.get(), "service", query.service, false);
    insert(table.get(), "account", query.account, false);
    insert(table.get(), "label", query.label, false);
    insert(table.get(), "kind", query.kind, false);
    return table;
}

// Items are stored under this label, not the raw field, so an item added without a label can be
// queried by its service name as label, and reads back with that name.
QString labelOf(const KeychainItem &item)
{
    return item.label.isEmpty() ? item.service : item.label;
}

// The trusted applications travel as one attribute, a path a line (a path holds no line feed the desktop can show).
QString trustedText(const QStringList &applications)
{
    return applications.join(QLatin1Char('\n'));
}

// The attributes that name exactly this item. The trusted applications are left out when there are none, so that
// items made before they existed keep their attribute set.
Attributes itemAttributes(const KeychainItem &item)
{
    Attributes table = newAttributes();
    insert(table.get(), "service", item.service, true);
    insert(table.get(), "account", item.account, true);
    insert(table.get(), "label", labelOf(item), true);
    insert(table.get(), "kind", item.kind, true);
    insert(table.get(), "trusted", trustedText(item.trustedApplications), false);
    return table;
}

QString attribute(GHashTable *table, const char *name)
{
    const auto *value = static_cast<const char *>(g_hash_table_lookup(table, name));
    return value ? QString::fromUtf8(value) : QString();
}

// Takes ownership of the GError and frees it, so a caller must not touch it afterwards. Both
// pointers may be null: without an error the general text is used, and without a message only the
// status is reported.
Keychain::Status failed(GError *error, QString *message)
{
    if (message)
        *message = error && error->message ? QString::fromUtf8(error->message)
                                           : QStringLiteral("The keychain did not answer.");
    if (error)
        g_error_free(error);
    return Keychain::Status::Unavailable;
}

bool looksLikeText(const QByteArray &bytes)
{
    if (bytes.contains('\0'))
        return false;
    // Bytes that are not valid UTF-8 decode to U+FFFD and so do not survive the round trip: a lone
    // 0xFF comes back as the three bytes EF BF BD. The answer only picks the content type; the
    // stored bytes are the same either way.
    QString decoded = QString::fromUtf8(bytes);
    return decoded.toUtf8() == bytes;
}

// Writes the item under its full attribute set, trusted applications included. A changed label,
// kind or trusted list is therefore a different set and makes another item, so callers that mean
// to replace a secret must pass the attributes exactly as they were read.
Keychain::Status store(const KeychainItem &item, QString *message)
{
    const QByteArray &secret = item.secret;
    Value value(secret_value_new(
        secret.constData(), secret.size(), looksLikeText(secret) ? "text/plain" : "application/octet-stream"));
    Attributes attributes = itemAttributes(item);
    GError *error = nullptr;
    // The label goes in twice: here as the name the keychain manager shows, and in the attributes
    // so that queries can match it.
    const gboolean ok = secret_password_storev_binary_sync(schema(),
                                                           attributes.get(),
                                                           SECRET_COLLECTION_DEFAULT,
                                                           labelOf(item).toUtf8().constData(),
                                                           value.get(),
                                                           nullptr,
                                                           &error);
    if (!ok)
        return failed(error, message);
    return Keychain::Status::Success;
}

enum class Pick { Oldest, Newest };

struct ObjectDeleter
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Retrievable = std::unique_ptr<SecretRetrievable, ObjectDeleter>;

void readAttributes(SecretRetrievable *source, KeychainItem *item)
{
    GHashTable *table = secret_retrievable_get_attributes(source);
    item->service = attribute(table, "service");
    item->account = attribute(table, "account");
    item->label = attribute(table, "label");
    item->kind = attribute(table, "kind");
    const QString trusted = attribute(table, "trusted");
    // Splitting an empty string would give a list with one empty path, hence the separate case.
    // "/opt/A.app\n/opt/B.app" becomes two entries.
    item->trustedApplications = trusted.isEmpty() ? QStringList() : trusted.split(QLatin1Char('\n'));
    g_hash_table_unref(table);
}

// The oldest or the newest item whose attributes hold those of the table, or none (NotFound or a failure).
Keychain::Status search(GHashTable *attributes, Pick pick, bool withSecret, Retrievable *found, QString *message)
{
    GError *error = nullptr;
    // SECRET_SEARCH_ALL is needed because the choice between oldest and newest is made here, over
    // the complete list of matches. SECRET_SEARCH_UNLOCK may prompt the user, so even a search
    // without secrets can block.
    const int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (withSecret ? SECRET_SEARCH_LOAD_SECRETS : 0);
    ItemList items(
        secret_password_searchv_sync(schema(), attributes, static_cast<SecretSearchFlags>(flags), nullptr, &error));
    if (error)
        return failed(error, message);
    // Ordered by creation; items made within the same second in the order of their account and label.
    SecretRetrievable *chosen = nullptr;
    QString chosenKey;
    for (GList *l = items.get(); l; l = l->next) {
        auto *candidate = static_cast<SecretRetrievable *>(l->data);
        GHashTable *table = secret_retrievable_get_attributes(candidate);
        // The zero character keeps the two parts apart: account "a" with label "bc" and account
        // "ab" with label "c" would otherwise both give "abc". It also sorts a shorter account
        // before a longer one that starts with it.
        const QString key = attribute(table, "account") + QChar(0) + attribute(table, "label");
        g_hash_table_unref(table);
        bool better = !chosen;
        if (chosen) {
            const guint64 created = secret_retrievable_get_created(candidate);
            const guint64 chosenCreated = secret_retrievable_get_created(chosen);
            const bool earlier = created < chosenCreated || (created == chosenCreated && key < chosenKey);
            const bool later = created > chosenCreated || (created == chosenCreated && key > chosenKey);
            // Both comparisons are strict, so a candidate equal in time and key does not displace
            // the one already chosen. With two items created in the same second for "alice" and
            // "bob", Oldest picks alice and Newest picks bob.
            better = pick == Pick::Oldest ? earlier : later;
        }
        if (better) {
            chosen = candidate;
            chosenKey = key;
        }
    }
    if (!chosen)
        return Keychain::Status::NotFound;
    // The chosen pointer is only borrowed from the list, which drops its references when this
    // function returns. The extra reference passes to the caller.
    found->reset(static_cast<SecretRetrievable *>(g_object_ref(chosen)));
    return Keychain::Status::Success;
}

// The oldest or newest matching item, with or without its secret.
Keychain::Status pickItem(const KeychainQuery &query, Pick pick, bool withSecret, KeychainItem *found, QString *message)
{
    Attributes attributes = queryAttributes(query);
    Retrievable chosen;
    const Keychain::Status status = search(attributes.get(), pick, withSecret, &chosen, message);
    if (status != Keychain::Status::Success)
        return status;
    // A null found turns the call into a plain test for existence. Otherwise the attributes are
    // filled in before the secret, so a failure while retrieving the secret leaves the item partly
    // filled.
    if (found) {
        readAttributes(chosen.get(), found);
        // Callers may reuse an item from an earlier lookup; its old secret must not appear to
        // belong to this one.
        found->secret.clear();
        if (withSecret) {
            GError *error = nullptr;
            Value value(secret_retrievable_retrieve_secret_sync(chosen.get(), nullptr, &error));
            if (error)
                return failed(error, message);
            if (value) {
                gsize length = 0;
                const gchar *bytes = secret_value_get(value.get(), &length);
                // Copies by length, not up to the first NUL, because a secret may hold any bytes.
                // The copy is needed since the bytes belong to the SecretValue, which is released
                // at the end of this block.
                found->secret = QByteArray(bytes, static_cast<qsizetype>(length));
            }
        }
    }
    return Keychain::Status::Success;
}

Keychain::Status first(const KeychainQuery &query, bool withSecret, KeychainItem *found, QString *message)
{
    return pickItem(query, Pick::Oldest, withSecret, found, message);
}

Keychain::Status removeItem(const KeychainQuery &query, Pick pick, QString *message)
{
    KeychainItem item;
    const Keychain::Status found = pickItem(query, pick, false, &item, message);
    if (found != Keychain::Status::Success)
        return found;
    // Clearing works on attributes, not on one object, and the caller's query may match several
    // items. The full attributes of the picked item narrow it down: a query for a service with
    // accounts dave and erin clears with account dave only.
    Attributes attributes = itemAttributes(item);
    GError *error = nullptr;
    secret_password_clearv_sync(schema(), attributes.get(), nullptr, &error);
    if (error)
        return failed(error, message);
    return Keychain::Status::Success;
}

} // namespace

Keychain::Status Keychain::add(const KeychainItem &item, QString *error)
{
    // Exactly this service and account: an empty service is a value of its own here, not "any service".
    Attributes exact = newAttributes();
    insert(exact.get(), "service", item.service, true);
    insert(exact.get(), "account", item.account, true);
    Retrievable duplicate;
    // Label, kind and trusted applications are left out of the check, so an item that differs only
    // in those still counts as a duplicate. The check has to precede store(), which would replace
    // an item with equal attributes without a word.
    const Status existing = search(exact.get(), Pick::Oldest, false, &duplicate, error);
    if (existing == Status::Success) {
        if (error)
            *error = QStringLiteral("The keychain already holds an item for this service and account.");
        return Status::DuplicateItem;
    }
    // Only a definite NotFound allows storing; after a failed search it is unknown whether the
    // item exists.
    if (existing != Status::NotFound)
        return existing;
    return store(item, error);
}

Keychain::Status Keychain::findFirst(const KeychainQuery &query, KeychainItem *item, QString *error)
{
    return first(query, true, item, error);
}

Keychain::Status Keychain::update(const KeychainQuery &query, const QByteArray &secret, QString *error)
{
    KeychainItem item;
    // The old secret is not loaded, as it is about to be replaced. The attributes are needed in
    // full, since store() finds the item again by them.
    const Status found = first(query, false, &item, error);
    if (found != Status::Success)
        return found;
    // Storing under the same attributes replaces that item's secret.
    item.secret = secret;
    return store(item, error);
}

Keychain::Status Keychain::remove(const KeychainQuery &query, QString *error)
{
    return removeItem(query, Pick::Oldest, error);
}

Keychain::Status Keychain::removeLast(const KeychainQuery &query, QString *error)
{
    return removeItem(query, Pick::Newest, error);
}

Keychain::Status Keychain::setTrustedApplications(const KeychainQuery &query,
                                                  const QStringList &applications,
                                                  QString *error)
{
    Attributes attributes = queryAttributes(query);
    Retrievable chosen;
    const Status found = search(attributes.get(), Pick::Oldest, false, &chosen, error);
    if (found != Status::Success)
        return found;
    // The search hands out objects behind the SecretRetrievable interface, while attributes can be
    // changed only on a SecretItem.
    if (!SECRET_IS_ITEM(chosen.get())) {
        if (error)
            *error = QStringLiteral("The keychain cannot change this item.");
        return Status::Unavailable;
    }
    KeychainItem item;
    readAttributes(chosen.get(), &item);
    item.trustedApplications = applications;
    // The trusted list is itself an attribute, so going through store() would create a second
    // item. Changing the attributes in place keeps the item and its secret; an empty list drops
    // the attribute.
    Attributes changed = itemAttributes(item);
    GError *gerror = nullptr;
    if (!secret_item_set_attributes_sync(SECRET_ITEM(chosen.get()), schema(), changed.get(), nullptr, &gerror))
        return failed(gerror, error);
    return Status::Success;
}

std::optional<QByteArray> Keychain::secret(const QString &service, const QString &account)
{
    KeychainItem item;
    // Any failure gives nullopt, so a caller cannot tell a missing item from an unavailable
    // service here. An item with an empty secret still gives a value.
    if (findFirst({service, account, {}, {}}, &item) != Status::Success)
        return std::nullopt;
    return item.secret;
}

Keychain::Status Keychain::setSecret(const QString &service,
                                     const QString &account,
                                     const QByteArray &secret,
                                     QString *error)
{
    const Status updated = update({service, account, {}, {}}, secret, error);
    // NotFound alone leads on to add(). Unavailable is returned at once, with the message that
    // update() wrote.
    if (updated != Status::NotFound)
        return updated;
    return add({service, account, {}, {}, secret}, error);
}

} // namespace platform
