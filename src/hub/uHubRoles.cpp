/*
 * Keeps the role tables and turns changes in them into PEER notices, replays and a fresh peer
 * list. Join and Leave edit FMembers and FAll together, and PeersChanged then raises the version
 * and has the network thread rebuild the list. Introduce must follow Join, as it works from the
 * role Join has set. The maps hold bare pointers, so a connection has to go through Leave before
 * it is destroyed.
 */
#include "uHubRoles.h"

#include "uHubNet.h"
#include "uKivoProtocol.h"

#include <algorithm>

namespace kivo {

namespace {

// The position is the role's number throughout: Leave tests for 0 and Summary reads 0, 1 and 2
// directly, so a new order here would break both.
const char* const kRoles[] = {"SERVER", "LIVE", "DISPLAY"};

} // namespace

THubRoles::THubRoles(THubNet& ANet) : FNet(ANet), FList(std::make_shared<const THubPeerList>()) {}

int THubRoles::Index(const std::string& ARole) {
    for (int i = 0; i < 3; ++i)
        if (ARole == kRoles[i])
            return i;
    return -1;
}

void THubRoles::Join(THubConnection& AConnection, const std::string& ARole, std::string AName) {
    // Leaving a role is like disconnecting from it, for the watchers of that role.
    if (AConnection.Info.Role != ARole)
        Leave(AConnection);
    // Set only after Leave, which finds the old entry through the role still in Info.
    AConnection.Info.Role = ARole;
    AConnection.Info.Name = std::move(AName);
    // ARole must be one of the three names, as Index is not tested for -1 here. When the same role
    // is joined again, emplace changes nothing and only the name is new.
    FMembers[Index(ARole)].emplace(AConnection.Id, &AConnection);
    FAll.emplace(AConnection.Id, &AConnection);
    PeersChanged();
}

void THubRoles::Introduce(THubConnection& AConnection) {
    const std::string role = AConnection.Info.Role;
    // PeerRole gives an empty text for DISPLAY, so the role a display watches is chosen here.
    const std::string watched = role == "DISPLAY" ? "SERVER" : PeerRole(role);
    FNet.SendLine(AConnection, BuildLine("PEER", {watched, Has(watched) ? "ONLINE" : "OFFLINE"}));
    if (role != "SERVER")
        for (const std::string& stored : FStored)
            if (!stored.empty())
                FNet.SendLine(AConnection, stored);
    NotifyPeers(role, "ONLINE");
}

void THubRoles::Leave(THubConnection& AConnection) {
    const int role = Index(AConnection.Info.Role);
    // erase gives 0 when the connection is not listed, so a second Leave does nothing and sends no
    // notice.
    if (role < 0 || FMembers[role].erase(AConnection.Id) == 0)
        return;
    FAll.erase(AConnection.Id);
    PeersChanged();
    // With two LIVE peers, the first to leave only changes the list; the second sets off PEER LIVE
    // OFFLINE.
    if (!FMembers[role].empty())
        return;
    if (role == 0)
        ClearStored();
    NotifyPeers(AConnection.Info.Role, "OFFLINE");
}

void THubRoles::WriteTo(const std::string& ARole, const std::string& ALine) {
    const int role = Index(ARole);
    if (role < 0)
        return;
    for (auto& [id, c] : FMembers[role])
        FNet.SendLine(*c, ALine);
}

void THubRoles::Publish(TStored AWhich, const std::string& ALine, bool AKeep) {
    std::string& stored = FStored[static_cast<int>(AWhich)];
    if (AKeep)
        stored = ALine;
    else
        stored.clear();
    Relay(ALine);
}

void THubRoles::PublishState(const std::string& ALine, bool ANextLivePending) {
    FStored[static_cast<int>(TStored::State)] = ALine;
    // Summary reads the same fact from the stored line's second argument, so the caller's flag has
    // to agree with it.
    FNextLivePending = ANextLivePending;
    Relay(ALine);
}

void THubRoles::Relay(const std::string& ALine) {
    WriteTo("LIVE", ALine);
    WriteTo("DISPLAY", ALine);
}

// A DISPLAY change reaches nobody, as neither branch takes that role.
void THubRoles::NotifyPeers(const std::string& ARole, const std::string& AStatus) {
    const std::string line = BuildLine("PEER", {ARole, AStatus});
    if (ARole == "SERVER") {
        WriteTo("LIVE", line);
        WriteTo("DISPLAY", line);
    } else if (ARole == "LIVE") {
        WriteTo("SERVER", line);
    }
}

void THubRoles::ClearStored() {
    for (std::string& stored : FStored)
        stored.clear();
    FNextLivePending = false;
}

bool THubRoles::Has(const std::string& ARole) const {
    const int role = Index(ARole);
    return role >= 0 && !FMembers[role].empty();
}

std::size_t THubRoles::SendNow(int ARole, const std::string& ALine,
                               std::vector<THubAckWatch>* AWatches) {
    std::size_t reached = 0;
    // By connection number: the peer that came first is written first.
    for (auto& [id, c] : FMembers[ARole]) {
        uint64_t end = 0;
        if (!FNet.WriteNow(*c, ALine, end))
            continue;
        ++reached;
        if (AWatches != nullptr) {
            THubAckWatch w;
            // The map has only a bare pointer, so the connection itself supplies the shared one;
            // it must already be owned by a shared_ptr.
            w.Connection = c->shared_from_this();
            w.End = end;
            w.Delivery.Line = ALine;
            w.Delivery.Role = kRoles[ARole];
            w.Delivery.Name = c->Info.Name;
            w.Delivery.Address = c->Info.Address;
            AWatches->push_back(std::move(w));
        }
    }
    return reached;
}

std::size_t THubRoles::CountFrom(int ARole, const std::string& AAddress) const {
    std::size_t n = 0;
    for (const auto& [id, c] : FMembers[ARole])
        n += c->Info.Address == AAddress ? 1 : 0;
    return n;
}

std::vector<THubClientInfo> THubRoles::Clients() const {
    std::vector<THubClientInfo> result;
    result.reserve(FAll.size());
    for (const auto& [id, c] : FAll)
        result.push_back(c->Info);
    return result;
}

std::string THubRoles::ServerMode() const {
    // The word STATE goes to Command, so argument 0 is the word after it: "STATE A 1" gives "A".
    // With nothing stored the mode is empty.
    return ParseMessage(FStored[static_cast<int>(TStored::State)]).Arg(0, "");
}

THubSummary THubRoles::Summary(std::size_t AMaxNames) const {
    auto names = [AMaxNames](const std::map<uint64_t, THubConnection*>& AMembers) {
        std::vector<std::string> result;
        result.reserve(std::min(AMaxNames, AMembers.size()));
        for (const auto& [id, c] : AMembers) {
            // Only the names are capped: with five LIVE peers and AMaxNames 3, LiveNames holds the
            // three oldest while LiveCount is 5.
            if (result.size() >= AMaxNames)
                break;
            result.push_back(c->Info.Name);
        }
        return result;
    };
    THubSummary summary;
    summary.ServerNames = names(FMembers[0]);
    summary.LiveNames = names(FMembers[1]);
    summary.ServerCount = FMembers[0].size();
    summary.LiveCount = FMembers[1].size();
    summary.DisplayCount = FMembers[2].size();
    const TKivoMessage state = ParseMessage(FStored[static_cast<int>(TStored::State)]);
    summary.ServerMode = state.Arg(0, "");
    summary.NextLivePending = state.Arg(1, "") == "1";
    return summary;
}

void THubRoles::Clear() {
    for (auto& members : FMembers)
        members.clear();
    FAll.clear();
    ClearStored();
    // A rebuild posted before the stop may not have run; were the flag left set, PeersChanged
    // would never post another.
    FListDue = false;
    auto list = std::make_shared<THubPeerList>();
    list->Version = FPeersVersion.fetch_add(1, std::memory_order_acq_rel) + 1;
    std::lock_guard<std::mutex> guard(FListLock);
    FList = std::move(list);
}

// ---- the status page's list ----

std::shared_ptr<const THubPeerList> THubRoles::PeerList() const {
    // The lock covers just the pointer copy. A reader keeps the list it got, which is not altered
    // once published, while a newer one takes its place.
    std::lock_guard<std::mutex> guard(FListLock);
    return FList;
}

void THubRoles::PeersChanged() {
    // Raised before the test, so a change counts even when a rebuild is already due: three joins
    // in one turn from version 4 give version 7, one post and one list marked 7.
    FPeersVersion.fetch_add(1, std::memory_order_acq_rel);
    if (FListDue)
        return;
    FListDue = true;
    // Made once the network thread has done what is ready now, so a crowd saying
    // HELLO costs a list per turn of the thread, not one per peer.
    asio::post(FNet.Io(), [this] {
        FListDue = false;
        MakePeerList();
    });
}

// Network thread, without FLock: only this thread changes the roles and the peers'
// names, and the readers under FLock only read.
void THubRoles::MakePeerList() {
    auto list = std::make_shared<THubPeerList>();
    // Changes to the roles run on this same thread, so the version and the entries copied below
    // belong together.
    list->Version = FPeersVersion.load(std::memory_order_acquire);
    list->Peers.reserve(FAll.size());
    for (const auto& [id, c] : FAll)
        list->Peers.push_back(c->Info);
    std::lock_guard<std::mutex> guard(FListLock);
    FList = std::move(list);
}

} // namespace kivo
