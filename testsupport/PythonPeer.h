#pragma once

#include <QString>

namespace testsupport {

// The python3 to run test peers with: Debian's interpreter, which has the python3-* packages the tests' peers
// need and starts directly (another python3 first on the PATH may lack them, or be a version manager's shim
// that starts a shell and a score of processes before the interpreter); "python3" from the PATH without it.
QString python3();

} // namespace testsupport
