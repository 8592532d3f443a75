/*
 * Builds and runs a modal settings form generated from the option list that MovieExporters gives
 * for an exporter name. Incoming settings are completed first, so the controls start from
 * acceptable values, and the answers are completed again on the way out. A runner installed for
 * tests replaces the form; it gets the completed settings, and its answer is returned unchanged.
 */
#include "ExportSettingsDialog.h"

#include "MovieExporter.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include <mutex>

namespace platform {

namespace {

std::mutex g_runnerLock;

// Built on first use, so it does not depend on the initialisation order of globals. Hold
// g_runnerLock while touching it.
ExportSettingsDialog::Runner &testRunner()
{
    static ExportSettingsDialog::Runner runner;
    return runner;
}

} // namespace

void ExportSettingsDialog::setRunnerForTesting(Runner runner)
{
    const std::lock_guard<std::mutex> lock(g_runnerLock);
    testRunner() = std::move(runner);
}

std::optional<QVariantMap> ExportSettingsDialog::run(const QString &exporterName,
                                                     const QVariantMap &settings,
                                                     QWidget *parent)
{
    const QVariantMap current = MovieExporters::completedSettings(exporterName, settings);
    // The runner is copied under the lock and called after its release, so it may itself call
    // setRunnerForTesting without deadlocking.
    Runner runner;
    {
        const std::lock_guard<std::mutex> lock(g_runnerLock);
        runner = testRunner();
    }
    if (runner)
        return runner(exporterName, current);

    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("TWExportSettingsDialog"));
    dialog.setWindowTitle(QStringLiteral("%1 Export Settings").arg(exporterName));
    auto *layout = new QVBoxLayout(&dialog);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    // Each reader holds a raw pointer to a control owned by the dialog, so the readers must run
    // before the dialog is destroyed.
    std::vector<std::function<void(QVariantMap &)>> readers;
    for (const ExportOption &option : MovieExporters::optionsForExporter(exporterName)) {
        const QVariant value = current.value(option.key, option.defaultValue);
        if (option.kind == ExportOption::Kind::Choice) {
            auto *popUp = new QComboBox(&dialog);
            popUp->setObjectName(option.key);
            for (const auto &[title, choiceValue] : option.choices) {
                popUp->addItem(title, choiceValue);
                // Plain equality is enough because completedSettings stores the choice's own
                // value.
                if (choiceValue == value)
                    popUp->setCurrentIndex(popUp->count() - 1);
            }
            form->addRow(option.title, popUp);
            readers.push_back([popUp, key = option.key](QVariantMap &out) { out.insert(key, popUp->currentData()); });
        } else {
            auto *field = new QSpinBox(&dialog);
            field->setObjectName(option.key);
            // The range must precede the value: a new spin box stops at 99 and would cut a width
            // of 1920 down to that.
            field->setRange(option.minimum, option.maximum);
            field->setValue(value.toInt());
            form->addRow(option.title, field);
            readers.push_back([field, key = option.key](QVariantMap &out) { out.insert(key, field->value()); });
        }
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    QVariantMap chosen;
    for (const auto &reader : readers)
        reader(chosen);
    return MovieExporters::completedSettings(exporterName, chosen);
}

} // namespace platform
