/*
 * Plays an outside analytics client against the external-analytics server over loopback TCP.
 * WriteExternalServerSettings sets up the listener in the registry, and BuildExternalRequest turns
 * an ExternalRequest into a command message. ExternalLinkClient sends that message, reads answers
 * and can close its sending side. ExternalRulesLocked ties the server's lock and unlock calls to
 * one object's lifetime.
 */
#include "tests/support/va_external_client.h"

#include "analytics/external/va_external_server.h"
#include "core/registry_key.h"
#include "core/text_record_set.h"
#include "tests/support/loopback_listener.h"

namespace reelo::test {

DWORD FreeExternalPort()
{
    LoopbackListener probe;
    const DWORD port = probe.Port();
    probe.Close();
    return port;
}

void WriteExternalServerSettings(DWORD port, const std::string& allowed, const std::string& address)
{
    // The port is always written. An empty allowed list or address removes its value instead of
    // writing an empty string.
    CRegistryKey key(kExternalAnalyticsKey, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    key.WriteDWord("VAServerPort", port);
    if (allowed.empty()) {
        key.DeleteValue("VAAllowedClients");
    } else {
        key.WriteString("VAAllowedClients", allowed.c_str());
    }
    if (address.empty()) {
        key.DeleteValue("VAServerAddress");
    } else {
        key.WriteString("VAServerAddress", address.c_str());
    }
}

void BuildExternalRequest(const ExternalRequest& request, CCommandMessage& message)
{
    // Reset clears anything left from a previous request, since one message may be built more than
    // once.
    message.Reset();
    message.SetField("Command", request.command.c_str());
    message.SetField("Operation", request.operation.c_str());
    message.SetField("RuleID", request.ruleId.c_str());
    if (!request.channel.empty()) {
        message.SetField("Channel", request.channel.c_str());
    }
    for (size_t i = 0; i < request.rows.size(); ++i) {
        // Request row i is written as message row i + 1, so two rows become rows 1 and 2, after
        // the common columns.
        message.SetCurrentRow(static_cast<int>(i) + 1);
        for (const auto& [name, value] : request.rows[i]) {
            message.SetField(name.c_str(), value.c_str());
        }
    }
}

ExternalRow ExternalMetaRow(const std::string& id, int objectClass, const std::string& box,
                            const std::string& trail)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits box on commas, so "10,20,60,80" gives Left 10, Top 20, Right 60 and Bottom 80. box
    // needs at least four parts, because parts[3] is read.
    for (size_t comma = box.find(','); comma != std::string::npos; comma = box.find(',', start)) {
        parts.push_back(box.substr(start, comma - start));
        start = comma + 1;
    }
    parts.push_back(box.substr(start));
    return {{"ObjectID", id},      {"ObjectClass", std::to_string(objectClass)},
            {"Left", parts[0]},    {"Top", parts[1]},
            {"Right", parts[2]},   {"Bottom", parts[3]},
            {"ScaleWidth", "100"}, {"ScaleHeight", "100"},
            {"Trail", trail}};
}

bool ExternalLinkClient::Connect(DWORD port)
{
    m_socket.SetPumpMessages(FALSE);
    m_socket.SetTimeout(kExternalClientWaitMs);
    // Message pumping is off, and each wait gives up after kExternalClientWaitMs.
    return m_socket.Connect("127.0.0.1", port) != FALSE;
}

bool ExternalLinkClient::Send(const ExternalRequest& request)
{
    CCommandMessage message;
    BuildExternalRequest(request, message);
    return SendCommandMessage(m_socket, message, 0) > 0;
}

bool ExternalLinkClient::ReceiveAnswer()
{
    CTextRecordSet answer;
    if (!ReceiveCommandMessage(m_socket, answer, 0)) {
        return false;
    }
    CString command;
    answer.GetValueByName("Command", command);
    // Only a one-column reply whose Command is ExternalAlarm counts. Any other reply returns
    // false, just as a closed connection does, and so ends CountAnswersUntilClosed.
    return command == "ExternalAlarm" && answer.GetColumnCount() == 1;
}

void ExternalLinkClient::FinishSending()
{
    // Only sending is shut down, so answers already on their way can still be received.
    shutdown(m_socket.GetSocket(), SD_SEND);
}

int ExternalLinkClient::CountAnswersUntilClosed()
{
    int answers = 0;
    while (ReceiveAnswer()) {
        ++answers;
    }
    return answers;
}

ExternalRulesLocked::ExternalRulesLocked()
{
    LockExternalRules();
}

ExternalRulesLocked::~ExternalRulesLocked()
{
    UnlockExternalRules();
}

} // namespace reelo::test
