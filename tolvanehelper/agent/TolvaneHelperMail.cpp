// Mail and text message notices: composed from the render or batch record and handed to the user's SMTP relay.
#include "TolvaneHelperController.h"

#include "SmtpMessage.h"
#include "TWKeychain.h"
#include "TWLog.h"
#include "TolvaneSettings.h"
#include "UserDefaults.h"

#include <QFileInfo>

namespace tolvanehelper {

namespace keys = tolvane::keys;
using tolvane::TolvaneSettings;

namespace {

// Part of the keychain lookup together with the label and account in newMessage(); a password
// stored under another kind is not found there.
const QString kPasswordKind = QStringLiteral("Email password");

// The subject and bodies of one kind of notice, finished and failed; "%1"... filled as the kind says.
struct Wording
{
    // Compared with the record's "type" entry. The pairs below are indexed by outcome, 0 for
    // finished and 1 for failed, as mailText() computes it.
    const char *type;
    const char *subject[2];
    const char *emailBody[2];
    const char *textBody[2];
};

// Batches and Final Cut Pro renders take the name as "%1" and the computer as "%2"; the other rows
// name just the computer, as "%1" in the bodies, and their subjects take no value. A new row whose
// bodies use a name also needs a branch in mailText(), otherwise the computer lands in "%1". A
// type without a row gets the watch folder wording.
constexpr Wording kWordings[] = {
    {"qmaster",
     {"%1 Batch Finished", "%1 Batch Failed"},
     {"The Compressor batch \"%1\" on computer \"%2\" has now finished.",
      "The Compressor batch \"%1\" on computer \"%2\" failed to render."},
     {"The Compressor batch \"%1\" on computer \"%2\" finished.",
      "The Compressor batch \"%1\" on computer \"%2\" failed."}},
    {"fcpRender",
     {"%1 Render Finished", "%1 Render Failed"},
     {"The Final Cut Pro render for \"%1\" on computer \"%2\" has now finished.",
      "The Final Cut Pro render for \"%1\" on computer \"%2\" failed."},
     {"The Final Cut Pro render for \"%1\" on computer \"%2\" finished.",
      "The Final Cut Pro render for \"%1\" on computer \"%2\" failed."}},
    {"avidRender",
     {"Avid Render Finished", "Avid Render Failed"},
     {"The Avid render on computer \"%1\" has now finished.", "The Avid render on computer \"%1\" failed."},
     {"The Avid render on computer \"%1\" finished.", "The Avid render on computer \"%1\" failed."}},
    {"ameQueue",
     {"AME Queue Finished", "AME Queue Failed"},
     {"The Adobe Media Encoder queue on computer \"%1\" has now finished.",
      "The Adobe Media Encoder queue on computer \"%1\" failed."},
     {"The AME queue on computer \"%1\" finished.", "The AME queue on computer \"%1\" failed."}},
    {"premiereRender",
     {"Premiere Render Finished", "Premiere Render Failed"},
     {"The Premiere Pro render on computer \"%1\" has now finished.",
      "The Premiere Pro render on computer \"%1\" failed."},
     {"The Premiere render on computer \"%1\" finished.", "The Premiere render on computer \"%1\" failed."}},
};

// "%1" and "%2" filled in one pass, so that a "%" in a name is never read as a place holder.
QString fill(const char *pattern, const QStringList &values)
{
    // Inserted values are not scanned again: "%1 Finished" with the name "50%2 cut" gives "50%2
    // cut Finished". A place holder is one digit long, so "%10" reads as "%1" followed by "0", and
    // a "%" without a digit after it is copied as it stands.
    QString text;
    const QString source = QString::fromUtf8(pattern);
    for (qsizetype i = 0; i < source.size(); ++i) {
        if (source.at(i) == QLatin1Char('%') && i + 1 < source.size() && source.at(i + 1).isDigit()) {
            // "%1" reads index 0; a number beyond the list adds nothing instead of failing.
            text += values.value(source.at(i + 1).digitValue() - 1);
            ++i;
        } else {
            text += source.at(i);
        }
    }
    return text;
}

} // namespace

QString AppController::stripNonNumerals(const QString &text)
{
    return TolvaneSettings::stripNonNumerals(text);
}

// Looks for a row of the record's type first and falls through to the watch folder wording, which
// is built from the file's name and folder.
AppController::MailText AppController::mailText(const QVariantMap &record, bool success, bool textMessage) const
{
    const int which = success ? 0 : 1;
    const QString type = record.value(QStringLiteral("type")).toString();
    const QString computer = m_env.computerName();
    for (const Wording &wording : kWordings) {
        if (type != QLatin1String(wording.type))
            continue;
        // The batch's and the Final Cut Pro render's name leads; the others name only the computer.
        QStringList values;
        // A missing name is still appended, as an empty string, so that the computer keeps its
        // place as "%2".
        if (type == QStringLiteral("qmaster"))
            values << record.value(QStringLiteral("name")).toString();
        else if (type == QStringLiteral("fcpRender"))
            values << record.value(QStringLiteral("projectName")).toString();
        // The subject is filled before the computer joins the list. For a batch "Reel" the values
        // are {"Reel"} here and {"Reel", computer} for the body; for an Avid render they are empty
        // here and {computer} for the body.
        const QString subject = fill(wording.subject[which], values);
        values << computer;
        return {subject, fill(textMessage ? wording.textBody[which] : wording.emailBody[which], values)};
    }
    const QString watchFilename = record.value(QStringLiteral("watchFilename")).toString();
    // The parent folder of the rendered file: "/watch/a.mov" gives "/watch".
    const QString folder = QFileInfo(record.value(QStringLiteral("fullPath")).toString()).path();
    // The subject keeps just the last part of the name, so "day1/a.mov" gives "a.mov Finished",
    // while the bodies show watchFilename whole.
    const QString subject = fill(success ? "%1 Finished" : "%1 Failed", {QFileInfo(watchFilename).fileName()});
    if (textMessage)
        return {subject,
                fill(success ? "The file \"%1\" on computer \"%2\" finished rendering."
                             : "The file \"%1\" on computer \"%2\" failed to render.",
                     {watchFilename, computer})};
    return {subject,
            fill(success ? "The file \"%1\" in the watch folder \"%2\" on computer \"%3\" finished rendering."
                         : "The file \"%1\" in the watch folder \"%2\" on computer \"%3\" failed to render.",
                 {watchFilename, folder, computer})};
}

// Sets what mail and text share: sender, relay, log-in and password. The settings are read at each
// call, so a change applies from the next message on; the caller still has to add the recipient,
// subject and parts.
std::shared_ptr<platform::SmtpMessage> AppController::newMessage() const
{
    auto message = platform::SmtpMessage::create();
    const QString from = TolvaneSettings::stringForKey(keys::emailFromAddress);
    message->fromEmail = from;
    message->relayHost = TolvaneSettings::stringForKey(keys::emailServer);
    message->requiresAuth = TolvaneSettings::isOn(keys::emailUseAuth);
    message->login = TolvaneSettings::stringForKey(keys::emailAccountName);
    message->wantsSecure = TolvaneSettings::isOn(keys::emailUseTLS);
    QList<int> ports;
    const QVariant relayPorts = TolvaneSettings::objectForKey(keys::emailRelayPorts);
    for (const QVariant &port : relayPorts.toList()) {
        // The range is checked on the 64-bit value before narrowing, so 70000 is dropped rather
        // than wrapped into some other port.
        const qint64 number = platform::UserDefaults::integerValue(port);
        if (number > 0 && number < 65536)
            ports << static_cast<int>(number);
    }
    // With no usable port in the settings the message keeps the ports it was created with.
    if (!ports.isEmpty())
        message->relayPorts = ports;
    const QString label = QStringLiteral("Tolvane - ") + from;
    if (TWKeychain::checkForExistenceOfKeychainItem(label, kPasswordKind, from, QString())) {
        if (const std::optional<QString> password
            = TWKeychain::getPasswordFromKeychainItem(label, kPasswordKind, from, QString()))
            message->pass = *password;
    }
    return message;
}

// Expects the caller to have raised m_asyncJobs already, because either callback takes one off.
// Both callbacks hold a plain pointer to this controller, which therefore has to outlive the
// sending.
void AppController::dispatch(const std::shared_ptr<platform::SmtpMessage> &message)
{
    message->send([this](const std::shared_ptr<platform::SmtpMessage> &) { messageSent(); },
                  [this](const std::shared_ptr<platform::SmtpMessage> &, const platform::MailError &error) {
                      messageFailed(error);
                  });
}

void AppController::sendEmail(const QVariantMap &record, bool success)
{
    // Counted before anything is composed, so that waitForAsyncJobsWithTimeout() sees the mail as
    // pending until one of the callbacks has run.
    ++m_asyncJobs;
    std::shared_ptr<platform::SmtpMessage> message = newMessage();
    message->toEmail = TolvaneSettings::stringForKey(keys::emailToAddress);
    // The single port setting goes ahead of the list: 2525 with {25, 587} gives {2525, 25, 587}. A
    // port already listed keeps its place, and a value outside 1 to 65535 is ignored.
    const qint64 port = TolvaneSettings::integerForKey(keys::emailPort);
    if (port > 0 && port < 65536 && !message->relayPorts.contains(static_cast<int>(port)))
        message->relayPorts.prepend(static_cast<int>(port));
    const MailText text = mailText(record, success, false);
    message->subject = text.subject;
    message->parts = {{QStringLiteral("text/plain"), QStringLiteral("8bit"), text.body}};
    dispatch(message);
}

// A text message is a mail to the carrier's gateway, addressed as the phone's digits at the
// carrier's domain. Without the resources folder, a domain or a readable number it returns
// silently.
void AppController::sendTextMessage(const QVariantMap &record, bool success)
{
    const QString resources = settingsResourcesFolder();
    if (resources.isEmpty())
        return;
    QString carrier = TolvaneSettings::stringForKey(keys::selectedTextCarrier);
    if (carrier.isEmpty())
        carrier = QLatin1String(TolvaneSettings::kDefaultCarrier);
    // An unknown carrier yields an empty map and so an empty domain, which the next check catches.
    const QString domain
        = TolvaneSettings::carriers(resources).value(carrier).toMap().value(QStringLiteral("domain")).toString();
    if (domain.isEmpty())
        return;
    const QByteArray stored = TolvaneSettings::dataForKey(keys::txtMessagePhoneNumber);
    if (stored.isEmpty())
        return;
    const QString digits = TolvaneSettings::phoneNumberDigits(stored, resources);
    if (digits.isEmpty())
        return; // nothing readable is stored (another passphrase): no address to send to
    // Raised only after the last early return; a count raised earlier would never be taken back
    // and would hold up the wait after a render.
    ++m_asyncJobs;
    std::shared_ptr<platform::SmtpMessage> message = newMessage();
    message->toEmail = digits + QLatin1Char('@') + domain;
    const MailText text = mailText(record, success, true);
    message->subject = text.subject;
    message->parts = {{QStringLiteral("text/plain"), QStringLiteral("8bit"), text.body}};
    dispatch(message);
}

// Ends one job counted by sendEmail() or sendTextMessage(); the log line is the same for both.
void AppController::messageSent()
{
    TWLog::appendLog(QStringLiteral("Email sent successfully"));
    --m_asyncJobs;
}

// A failure ends the job just as a success does, so the wait does not depend on the relay
// accepting the message.
void AppController::messageFailed(const platform::MailError &error)
{
    TWLog::appendLog(QStringLiteral("Email failed to send - error(%d): %@"), error.code, error.description);
    --m_asyncJobs;
}

} // namespace tolvanehelper
