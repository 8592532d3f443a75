#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace platform {
class ChildProcess;
}

namespace strandby {

// Runs a program whose standard input the caller writes to; its output and errors go to the null device.
class TWPipedTask
{
public:
    TWPipedTask();
    ~TWPipedTask();
    TWPipedTask(const TWPipedTask &) = delete;
    TWPipedTask &operator=(const TWPipedTask &) = delete;

    // Starts the program and returns at once; false (and "Error: <path> is not executable" in the logs) for a
    // path that is not an executable file, or a package.
    bool pipedTaskWithPath(const QString &path, const QStringList &arguments);
    bool writeToInputPipe(const QString &text);
    bool writeDataToInputPipe(const QByteArray &data);
    // Ends the input (the program sees the end of its standard input).
    void closeInputPipe();

    std::shared_ptr<platform::ChildProcess> theTask() const { return m_task; }

private:
    std::shared_ptr<platform::ChildProcess> m_task;
    int m_inputFd = -1;
};

} // namespace strandby
