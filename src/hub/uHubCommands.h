#pragma once
// What each line a peer sends does (HELLO, PING, STATE, NEXTLIVE, ...), what the event
// log shows of it, and how many of one connection's texts the log takes a second. Runs
// on the network thread: a command's handler runs under FLock, its change notice and
// log text are handed on after it.
#include "uHub.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace kivo {

class THubNet;
class THubRoles;
struct THubConnection;

// Where the hub's log texts and change notices go: to the main thread, through the
// hub's queue.
class IHubReports {
public:
    virtual ~IHubReports() = default;
    virtual void Log(const std::string& AText, TLogCategory ACategory) = 0;
    // AAtOnce for a change of who is connected; the server's state changes wait for
    // the rest of the change interval.
    virtual void Change(bool AAtOnce) = 0;
};

class THubCommands {
public:
    THubCommands(THubNet& ANet, THubRoles& ARoles, IHubReports& AReports,
                 const THubLimits& ALimits);
    THubCommands(const THubCommands&) = delete;
    THubCommands& operator=(const THubCommands&) = delete;

    // One received line (not blank, valid UTF-8) of a connection in the table.
    void Handle(THubConnection& AConnection, const std::string& ALine);
    // The count of the connection's texts held back in its last second, as one text.
    void ReportHeldLogs(THubConnection& AConnection);

private:
    bool AllowLog(THubConnection& AConnection, uint64_t ANow, std::size_t ABytes);
    bool RefusalLogDue(const std::string& AAddress, uint64_t ANow);

    THubNet& FNet;
    THubRoles& FRoles;
    IHubReports& FReports;
    const uint32_t FLogLinesPerSecond;
    const std::size_t FFaderPeersPerAddress;
    const std::size_t FFaderPeersTotal;
    // Network thread: address -> tick of its last logged refused HELLO.
    std::unordered_map<std::string, uint64_t> FRefusedLogged;
};

} // namespace kivo
