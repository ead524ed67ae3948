// An outside analytics client for tests of the external-analytics link: requests built from
// columns and rows, sent over loopback TCP and answered; the listener's settings; and a hold of
// the server's module lock while a test reads what a rule keeps.
#pragma once

#include "link/command_message.h"
#include "link/net_socket.h"

#include <string>
#include <utility>
#include <vector>

namespace reelo::test {

// How long a client waits for the server (generously).
inline constexpr DWORD kExternalClientWaitMs = 20000;

// A port nobody listens on right now (the system's choice for a listener just closed).
DWORD FreeExternalPort();

// The listener's settings; values left empty are removed (their defaults apply).
void WriteExternalServerSettings(DWORD port, const std::string& allowed = "",
                                 const std::string& address = "");

// A request: the common columns, then the operation's rows (column name, value) in order.
using ExternalRow = std::vector<std::pair<std::string, std::string>>;
struct ExternalRequest {
    ExternalRequest(std::string operationName, std::string ruleIdText, std::vector<ExternalRow> rowList = {},
                    std::string channelText = "", std::string commandName = "ExternalAlarm")
        : operation(std::move(operationName)), ruleId(std::move(ruleIdText)), rows(std::move(rowList)),
          channel(std::move(channelText)), command(std::move(commandName))
    {
    }
    std::string operation;
    std::string ruleId;
    std::vector<ExternalRow> rows;
    std::string channel; // empty: no "Channel" column
    std::string command;
};

void BuildExternalRequest(const ExternalRequest& request, CCommandMessage& message);

// A "VideoMeta" row; box: "left,top,right,bottom" in a 100 x 100 reference frame.
ExternalRow ExternalMetaRow(const std::string& id, int objectClass, const std::string& box,
                            const std::string& trail);

class ExternalLinkClient {
public:
    bool Connect(DWORD port);
    bool Send(const ExternalRequest& request);
    // One answer; false when the server closed the connection instead.
    bool ReceiveAnswer();
    bool Exchange(const ExternalRequest& request) { return Send(request) && ReceiveAnswer(); }
    // Ends the sending side: the server reads the end and closes.
    void FinishSending();
    // Answers until the server closes.
    int CountAnswersUntilClosed();
    CNetSocket& Socket() { return m_socket; }

private:
    CNetSocket m_socket;
};

// Holds the server's module lock: what a rule holds is read while no request is applied.
class ExternalRulesLocked {
public:
    ExternalRulesLocked();
    ~ExternalRulesLocked();
    ExternalRulesLocked(const ExternalRulesLocked&) = delete;
    ExternalRulesLocked& operator=(const ExternalRulesLocked&) = delete;
};

} // namespace reelo::test
