// Pembrill's media inventory of a project XML: the rows of every file reference with their sizes and usage counts,
// counted on an operation queue as wide as the machine (as the media populate step does it). One build per run, so
// that the caller measures this process's time and peak memory from outside (pembrill_inventory.sh).
//   tw_pembrill_inventory_bench <project.xml> [--check <ids>]
// prints "rows <n> uses <sum> parse_s <s> inventory_s <s>"; with --check, the counts of that many ids are also asked
// one query each (the slow form) and compared with the inventory's.

#include "MediaInventory.h"
#include "OperationQueue.h"
#include "TWXMLParser.h"
#include "XMLTree.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const platform::XMLDocument document = platform::XMLDocument::fromFile(
        QString::fromLocal8Bit(argv[1]), nullptr, platform::XMLDocument::Parsing::Lenient);
    if (document.isNull())
        return 1;
    const auto parsed = Clock::now();
    platform::OperationQueue queue(std::max(1, QThread::idealThreadCount()));
    const pembrill::MediaInventory::Inventory inventory = pembrill::MediaInventory::build(document, 0, queue);
    const auto built = Clock::now();
    long long uses = 0;
    for (const QVariant &row : inventory.rows)
        uses += row.toMap().value(pembrill::MediaKey::usageCount).toLongLong();
    std::printf("rows %lld uses %lld parse_s %.3f inventory_s %.3f\n",
                static_cast<long long>(inventory.rows.size()),
                uses,
                std::chrono::duration<double>(parsed - start).count(),
                std::chrono::duration<double>(built - parsed).count());

    if (argc >= 4 && QByteArray(argv[2]) == "--check") {
        const int ids = QByteArray(argv[3]).toInt();
        const QList<platform::XMLNode> sequences = pembrill::MediaInventory::sequencesOfDocument(document);
        const auto checkStart = Clock::now();
        int mismatches = 0;
        for (int i = 0; i < ids && i < inventory.rows.size(); ++i) {
            const QVariantMap row = inventory.rows.at(i).toMap();
            const QString query
                = QStringLiteral(".//clipitem/file[pathurl=%1]/@id")
                      .arg(TWXMLParser::stringLiteralForQuery(row.value(pembrill::MediaKey::rawpath).toString()));
            int count = 0;
            for (const platform::XMLNode &id : TWXMLParser::nodesForQuery(query, document))
                count += pembrill::MediaInventory::usageCountForClip(document, 0, sequences, id.stringValue());
            mismatches += count != row.value(pembrill::MediaKey::usageCount).toInt();
        }
        std::printf("checked %d ids one query each: %d mismatches, %.3f s\n",
                    ids,
                    mismatches,
                    std::chrono::duration<double>(Clock::now() - checkStart).count());
        return mismatches == 0 ? 0 : 3;
    }
    return 0;
}
