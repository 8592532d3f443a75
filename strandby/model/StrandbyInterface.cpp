/*
 * Gives the answers for a run without windows: nothing here waits for a user, alerts and questions
 * go to the log, and choices resolve to cancelling. Only authorizeEditing does real work, through
 * the shared TWAuthorization.
 */
#include "StrandbyInterface.h"

#include "TWAuthorization.h"
#include "TWLog.h"

namespace strandby {

void StrandbyInterface::showAlert(const QString &messageText, const QString &informativeText)
{
    TWLog::appendLog(QStringLiteral("%@ (%@)"), messageText, informativeText);
}

long StrandbyInterface::askQuestion(const QString &messageText,
                                    const QString &informativeText,
                                    const QString &defaultButton,
                                    const QString &alternateButton,
                                    const QString &otherButton)
{
    (void)informativeText;
    (void)defaultButton;
    (void)alternateButton;
    (void)otherButton;
    TWLog::appendLog(QStringLiteral("Question without a window, answered with its second button: %@"), messageText);
    return 0;
}

bool StrandbyInterface::authorizeEditing()
{
    TWAuthorization *authorization = TWAuthorization::sharedController();
    // Ending comes first so that authStart does not build on an authorization still held.
    authorization->authEnd();
    return authorization->authStart();
}

void StrandbyInterface::chooseProjectDestination(const QString &proposedName, std::function<void(const QString &)> done)
{
    (void)proposedName;
    // Called before this method returns; the empty path reads as a cancelled panel.
    done(QString());
}

} // namespace strandby
