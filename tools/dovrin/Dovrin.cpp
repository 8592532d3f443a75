/*
 * Sets the pairs from one argument on an opened movie in memory, then writes the file once. A
 * failure to open or update ends the run with status 1, while a malformed pair is only reported
 * and skipped, so the run can still end with 0.
 */
#include "Dovrin.h"

#include "Format.h"
#include "Movie.h"
#include "SystemLog.h"
#include "TWQTMetadataController.h"

using platform::Movie;

namespace dovrin {
namespace {

void report(const QString &line)
{
    platform::SystemLog::writeWithStandardError(line);
}

QString withoutEndQuotes(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == u'"')
        ++first;
    // Stopping at first keeps the range valid: text made only of quotation marks gives an empty
    // string.
    while (last > first && text.at(last - 1) == u'"')
        --last;
    return text.mid(first, last - first);
}

} // namespace

std::vector<Pair> pairsOfList(const QString &list)
{
    std::vector<Pair> pairs;
    for (const QString &piece : list.split(u';')) {
        // The separator takes the inner quotation marks with it: "k"="v" is cut into "k and v",
        // and withoutEndQuotes removes the outer ones.
        const QStringList parts = piece.split(QStringLiteral("\"=\""));
        if (parts.size() < 2) {
            report(QStringLiteral("Error: invalid parameter component count"));
            continue;
        }
        pairs.push_back({withoutEndQuotes(parts.at(0)), withoutEndQuotes(parts.at(1))});
    }
    return pairs;
}

int run(const QStringList &arguments, const platform::MovieWriter::StepHook &stepHook)
{
    if (arguments.size() < 3) {
        report(QStringLiteral("Error: invalid number of parameters"));
        return 1;
    }
    const QString path = arguments.at(1);
    const Movie::OpenResult opened = Movie::open(path);
    if (!opened.movie) {
        report(platform::format(QStringLiteral("Error: unable to load movie %@"), path));
        return 1;
    }
    // The reference is valid only while opened holds the movie.
    Movie &movie = *opened.movie;
    // Pairs with the same key are set one after the other: the last one wins.
    for (const Pair &pair : pairsOfList(arguments.at(2)))
        TWQTMetadataController::setMetaDataValue(pair.value, pair.key, movie);
    QString errorText;
    if (!platform::MovieWriter::updateInPlace(movie, &errorText, stepHook)) {
        report(platform::format(QStringLiteral("Error: unable to update movie %@ - %@"), path, errorText));
        return 1;
    }
    return 0;
}

} // namespace dovrin
