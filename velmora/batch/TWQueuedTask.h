#pragma once

#include "BatchInvocation.h"

#include <QString>

#include <memory>

// One record of a batch's queue: the text the queue shows and the recorded call. The conform record carries
// no call: the run conforms each written movie to its rate.
struct TWQueuedTask
{
    QString desc;
    std::shared_ptr<velmora::BatchInvocation> invocation;
    // The conform record's frame rate.
    double conformFPS = 0.0;

    bool isConformRecord() const { return !invocation; }
};
