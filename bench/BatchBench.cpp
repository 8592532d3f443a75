// Runs one Velmora batch without windows: one queued metadata edit (the movie's comment) on every movie
// given, written in place (mode 0) or beside each movie (mode 1, "-processed"), and prints the bytes written
// and the time.
// Usage: tw_velmora_batch_bench <mode> <comment> <movie>...

#include "BatchDocumentModel.h"
#include "BenchSupport.h"
#include "Format.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

// Keeps the failures for the report.
class Batch : public velmora::BatchDocumentModel
{
public:
    QString alert;

protected:
    void presentAlert(const QString &message, const QString &informativeText) override
    {
        alert = message + QStringLiteral(": ") + informativeText;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <mode> <comment> <movie>...\n", argv[0]);
        return 2;
    }
    const int mode = QString::fromLocal8Bit(argv[1]).toInt();
    const QString comment = QString::fromLocal8Bit(argv[2]);
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("-processed"), QStringLiteral("batchExtension"));
    defaults.setInteger(0, QStringLiteral("batchForceResave"));
    defaults.setBool(true, QStringLiteral("nonHFSResave"));

    Batch batch;
    for (int i = 3; i < argc; ++i)
        batch.addFileToBatch(QString::fromLocal8Bit(argv[i]));
    auto call = velmora::BatchDocumentModel::invocationForSelector(QStringLiteral("setMetaDataValue:forKey:movie:"),
                                                                   QStringLiteral("TWMetadataController"));
    call->setArgument(comment, 2);
    call->setArgument(QStringLiteral("com.apple.quicktime.comment"), 3);
    call->setArgument(TWPlaceholderMovie::placeholder(), 4);
    batch.queueInvocation(call, QStringLiteral("Set metadata field com.apple.quicktime.comment"));

    QElapsedTimer timer;
    timer.start();
    const long long before = bench::bytesWritten();
    batch.batchProcessOnThread(mode);
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("bytes_written %lld ms %.1f\n", bench::bytesWritten() - before, ms);
    std::fprintf(stderr, "%s\n", qPrintable(batch.alert));
    return batch.failedFiles().isEmpty() ? 0 : 1;
}
