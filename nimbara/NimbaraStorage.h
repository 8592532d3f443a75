#pragma once

#include "HttpTransfer.h"
#include "SigV4.h"

#include <QString>

namespace nimbara {

// The storage service that receives the public service's uploads: its address and region, and the
// storage account's keys. Address, region and access key id are settings of the program that links the
// client (kStorage…Key in TWNimbara.h); the secret access key lives in the keychain under the program's
// own service (its preference domain). Every client of a process shares the keys its first reading found.
struct StorageSettings
{
    QString endpoint; // scheme, host and port, e.g. "https://s3.amazonaws.com"
    QString region;
    SigV4::Credentials credentials;

    bool hasCredentials() const { return !credentials.accessKeyId.isEmpty() && !credentials.secretAccessKey.isEmpty(); }
};

class StorageService
{
public:
    // Reads the access key id and the secret into the keys shared by the process's clients.
    static void loadSharedCredentials();
    static StorageSettings settings();

    // A PUT of a file to bucket/key, path style, signed for the given moment with an unsigned (streamed)
    // payload. Content-Type is the given type.
    static HttpRequest putObjectRequest(const StorageSettings &settings,
                                        const QString &bucket,
                                        const QString &key,
                                        const QString &filePath,
                                        const QString &contentType,
                                        qint64 secondsSinceEpoch);
};

} // namespace nimbara
