#pragma once

class QButtonGroup;
class QCheckBox;
class QFormLayout;
class QWidget;

namespace velmora {

// The timecode panel's format matrix and boxes, shared by the editor and the batch: a "Format:" row with
// Counter (row 0) and Timecode (row 1, chosen), then the drop-frame, negative-times and 24-hour boxes. Each
// panel adds its own start and reel rows after them.
struct TimecodeFormControls
{
    static constexpr int counterRow = 0;
    static constexpr int timecodeRow = 1;

    QButtonGroup *formatMatrix = nullptr;
    QCheckBox *dropFrame = nullptr;
    QCheckBox *negative = nullptr;
    QCheckBox *limit24Hours = nullptr;
};
TimecodeFormControls addTimecodeFormControls(QWidget *view, QFormLayout *form);

} // namespace velmora
