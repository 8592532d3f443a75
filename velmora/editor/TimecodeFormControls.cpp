/*
 * Builds the shared timecode controls inside a caller's panel and returns pointers to them. The
 * radio buttons, the group and the boxes are children of the view, so the returned struct owns
 * nothing and its pointers last only as long as those objects. Rows go at the end of the form in
 * call order, so a caller adds its own rows after this call to have them below.
 */
#include "TimecodeFormControls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

namespace velmora {

TimecodeFormControls addTimecodeFormControls(QWidget *view, QFormLayout *form)
{
    TimecodeFormControls controls;
    auto *counter = new QRadioButton(QStringLiteral("Counter"), view);
    auto *timecode = new QRadioButton(QStringLiteral("Timecode"), view);
    controls.formatMatrix = new QButtonGroup(view);
    controls.formatMatrix->setObjectName(QStringLiteral("timecodeFormatMatrix"));
    // The row constants serve as button ids, so checkedId on the group gives the chosen row
    // directly.
    controls.formatMatrix->addButton(counter, TimecodeFormControls::counterRow);
    controls.formatMatrix->addButton(timecode, TimecodeFormControls::timecodeRow);
    timecode->setChecked(true);
    auto *formatRow = new QHBoxLayout;
    formatRow->addWidget(counter);
    formatRow->addWidget(timecode);
    formatRow->addStretch(1);
    form->addRow(QStringLiteral("Format:"), formatRow);

    const auto makeCheck = [view](const char *name, const QString &title) {
        auto *check = new QCheckBox(title, view);
        check->setObjectName(QString::fromLatin1(name));
        return check;
    };
    controls.dropFrame = makeCheck("timecodeDropFrameCheck", QStringLiteral("Drop frame"));
    controls.negative = makeCheck("timecodeNegativeCheck", QStringLiteral("Negative times allowed"));
    controls.limit24Hours = makeCheck("timecode24HourCheck", QStringLiteral("24-hour maximum"));
    auto *checks = new QVBoxLayout;
    for (QCheckBox *check : {controls.dropFrame, controls.negative, controls.limit24Hours})
        checks->addWidget(check);
    form->addRow(QString(), checks);
    return controls;
}

} // namespace velmora
