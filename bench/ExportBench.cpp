// Exports a movie with one exporter and its settings and prints the frames written per second.
// Usage: tw_export_bench <movie> <destination> <exporter name> <runs> [key=value ...]
#include "MovieExporter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 5) {
        std::fprintf(stderr, "usage: tw_export_bench <movie> <destination> <exporter name> <runs> [key=value ...]\n");
        return 2;
    }
    QVariantMap settings;
    for (int i = 5; i < arguments.size(); ++i) {
        const QString key = arguments.at(i).section(QLatin1Char('='), 0, 0);
        const QString text = arguments.at(i).section(QLatin1Char('='), 1);
        bool isNumber = false;
        const double number = text.toDouble(&isNumber);
        settings.insert(key, isNumber ? QVariant(number) : QVariant(text));
    }
    const int runs = std::max(1, arguments.at(4).toInt());
    double bestFps = 0.0;
    qint64 bestMs = 0;
    int64_t frames = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const platform::ExportResult result
            = platform::MovieExporters::exportMovie(arguments.at(1), arguments.at(2), arguments.at(3), settings);
        const qint64 elapsedMs = std::max<qint64>(timer.elapsed(), 1);
        if (!result.succeeded()) {
            std::fprintf(stderr, "export failed: %s\n", qPrintable(result.errorText));
            return 1;
        }
        frames = result.videoFramesWritten;
        const double fps = double(frames) * 1000.0 / double(elapsedMs);
        if (fps > bestFps) {
            bestFps = fps;
            bestMs = elapsedMs;
        }
    }
    std::printf("runs %d frames %lld best_ms %lld fps %.1f\n",
                runs,
                static_cast<long long>(frames),
                static_cast<long long>(bestMs),
                bestFps);
    return 0;
}
