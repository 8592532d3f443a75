#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QWidget;

namespace platform {

// The settings dialog of an exporter: one control per option of the exporter (a pop-up for a choice, a
// number field for a whole number), filled from the given settings. Main thread only.
class ExportSettingsDialog
{
public:
    // Runs the dialog modally over the parent; the settings chosen, or none when it was cancelled.
    static std::optional<QVariantMap> run(const QString &exporterName, const QVariantMap &settings, QWidget *parent);

    // Tests answer the dialog without showing it.
    using Runner = std::function<std::optional<QVariantMap>(const QString &exporterName, const QVariantMap &settings)>;
    static void setRunnerForTesting(Runner runner);
};

} // namespace platform
