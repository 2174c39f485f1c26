#pragma once
// Who has which role: which connections are SERVER, LIVE and DISPLAY (each role in
// connect order), the lines KIVO-Server sent last (STATE, ENDHOUR, ONAIR, ADREADY,
// BLOCK) and their replay to a peer that says HELLO, the PEER notices to the watchers
// of a role, and the list of peers that the status page takes without FLock. Its
// changes run under FLock on the network thread; SendToRole and the window's questions
// read it under FLock on their own threads. NextLivePending, PeersVersion and PeerList
// take no FLock; the list is made on the network thread.
#include "uHub.h"

#include "uHubAcks.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivo {

class THubNet;
struct THubConnection;

class THubRoles {
public:
    // The stored lines of KIVO-Server, in the order a peer that has just said HELLO
    // is sent them.
    enum class TStored { State, EndHour, OnAir, AdReady, Block };

    explicit THubRoles(THubNet& ANet);
    THubRoles(const THubRoles&) = delete;
    THubRoles& operator=(const THubRoles&) = delete;

    // 0, 1 and 2 for SERVER, LIVE and DISPLAY (compared exactly), -1 for anything else.
    static int Index(const std::string& ARole);

    // FLock held, network thread.
    // The connection takes ARole (one of the three) under AName, leaving the role it had.
    void Join(THubConnection& AConnection, const std::string& ARole, std::string AName);
    // A connection that has just joined hears whether the role it watches is online
    // and, unless it is a SERVER, the stored lines; the watchers of its role hear of it.
    void Introduce(THubConnection& AConnection);
    // The connection no longer has its role (it closed or said HELLO with another):
    // when it was the last of that role, its watchers hear so and a SERVER's stored
    // lines go with it.
    void Leave(THubConnection& AConnection);
    void WriteTo(const std::string& ARole, const std::string& ALine);
    // Stores ALine as AWhich (or forgets that line when not AKeep) and relays ALine to
    // every LIVE and DISPLAY peer.
    void Publish(TStored AWhich, const std::string& ALine, bool AKeep = true);
    // The same for a STATE line, with what it says of next live.
    void PublishState(const std::string& ALine, bool ANextLivePending);

    // FLock held, any thread.
    bool Has(const std::string& ARole) const;
    // ALine to every peer of ARole (an Index) at once, oldest first; how many it
    // reached. AWatches (when given) gets one entry per peer reached.
    std::size_t SendNow(int ARole, const std::string& ALine,
                        std::vector<THubAckWatch>* AWatches = nullptr);
    // Peers of ARole (an Index) from AAddress.
    std::size_t CountFrom(int ARole, const std::string& AAddress) const;
    std::size_t Count(int ARole) const { return FMembers[ARole].size(); }
    std::vector<THubClientInfo> Clients() const;
    std::string ServerMode() const;
    THubSummary Summary(std::size_t AMaxNames) const; // without Active
    // FLock held, the network thread stopped: no role has a peer, nothing is stored.
    void Clear();

    // Any thread, without FLock.
    bool NextLivePending() const { return FNextLivePending.load(std::memory_order_acquire); }
    uint64_t PeersVersion() const { return FPeersVersion.load(std::memory_order_acquire); }
    std::shared_ptr<const THubPeerList> PeerList() const;

private:
    void Relay(const std::string& ALine);
    void NotifyPeers(const std::string& ARole, const std::string& AStatus);
    void ClearStored();
    void PeersChanged();
    void MakePeerList();

    THubNet& FNet;
    // Under FLock, written on the network thread only. Kept as roles change, so relays
    // and the cards never walk the whole connection table.
    std::map<uint64_t, THubConnection*> FMembers[3]; // by connection number
    std::map<uint64_t, THubConnection*> FAll;        // every connection with a role
    std::string FStored[5];                          // by TStored; empty when none
    std::atomic<bool> FNextLivePending{false};       // the stored STATE's second argument is "1"
    // The status page's list: counted under FLock, made on the network thread.
    std::atomic<uint64_t> FPeersVersion{0};
    bool FListDue = false; // network thread: a new list is on its way
    mutable std::mutex FListLock;
    std::shared_ptr<const THubPeerList> FList; // under FListLock
};

} // namespace kivo
