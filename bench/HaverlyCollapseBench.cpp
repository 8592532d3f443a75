// Haverly: the track collapse as a run applies it with "trim and remove hidden clips" ticked (hidden clips removed,
// the reverse and forward moves, the merge and the last move) on the first sequence of an xmeml file, after parsing
// it. One file per run, so that the caller can measure this process from outside too (haverly_collapse.sh).
//   tw_haverly_collapse_bench <sequence.xml>   prints "items <before> <after> parse_s <s> collapse_s <s>"

#include "TWFCPDocRules.h"

#include "XMLTree.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

namespace {

qsizetype videoItems(const platform::XMLNode &sequence)
{
    return sequence.nodesForXPath(QStringLiteral("./media/video/track/*[self::clipitem or self::generatoritem]"))
        .size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const platform::XMLDocument document = platform::XMLDocument::fromFile(QString::fromLocal8Bit(argv[1]));
    platform::XMLNode sequence = document.nodesForXPath(QStringLiteral("//sequence[1]")).value(0);
    if (sequence.isNull())
        return 1;
    sequence.detach(); // as the run works on a copy of its own
    const Clock::time_point parsed = Clock::now();
    const qsizetype before = videoItems(sequence);
    haverly::TWFCPDocRules rules;
    platform::XMLNode result = rules.removeObscuredClips(sequence);
    result = rules.collapseTracks(result, true);
    result = rules.collapseTracks(result, false);
    result = rules.mergeClips(result);
    result = rules.collapseTracks(result, false);
    const Clock::time_point collapsed = Clock::now();
    std::printf("items %lld %lld parse_s %.3f collapse_s %.3f\n",
                static_cast<long long>(before),
                static_cast<long long>(videoItems(result)),
                std::chrono::duration<double>(parsed - start).count(),
                std::chrono::duration<double>(collapsed - parsed).count());
    return 0;
}
