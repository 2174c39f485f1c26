/*
 * Maps a console type number to its link through one static table, and runs the reconnect loop
 * that TCP links share. ConsoleLinkInfo and MakeConsoleLink both look up the same row, so a type's
 * description and the link built for it cannot disagree. TTcpConsoleLink::Run makes a new client
 * for each attempt, connects, hands it to the derived Session, then drops it, reports the loss and
 * sleeps. The worker holds the link state, and what gets logged depends on the state at that
 * moment. FClient is shared with Abort, which comes from another thread, under FClientLock.
 */
#include "uConsoleLink.h"

#include <fmt/printf.h>

#include <exception>

#include "uAirence.h"
#include "uArduino.h"
#include "uAxia.h"
#include "uConsole.h"
#include "uDhd.h"

namespace kivo {

namespace {

// Gives every link class the same plain function signature, so the table can hold a pointer to its
// construction.
template <class TLink> std::unique_ptr<IConsoleLink> Make(TConsoleThread& AWorker) {
    return std::make_unique<TLink>(AWorker);
}

struct TLinkRow {
    int32_t Type;
    TConsoleLinkKind Kind;
    bool Tcp;
    bool UsesSocketFilter;
    TLogCategory LogCategory;
    std::string TAppSettings::*HostSetting;
    int32_t TAppSettings::*PortSetting;
    std::unique_ptr<IConsoleLink> (*MakeLink)(TConsoleThread&);
};

// One row per console type.
const TLinkRow LinkRows[] = {
    {ConsoleTypeDhd52SX, TConsoleLinkKind::Dhd, true, true, TLogCategory::ConsoleDhd,
     &TAppSettings::DhdHost, &TAppSettings::DhdPort, Make<TDhdLink>},
    {ConsoleTypeDhd52DX2, TConsoleLinkKind::Dhd, true, true, TLogCategory::ConsoleDhd,
     &TAppSettings::DhdHost, &TAppSettings::DhdPort, Make<TDhdLink>},
    // The link's own lines (connected, lost) tell what the host did: they go with what
    // it sent.
    {ConsoleTypeAxiaIQ, TConsoleLinkKind::LiveWire, true, true, TLogCategory::ConsoleLwrpIn,
     &TAppSettings::AxiaHost, &TAppSettings::AxiaPort, Make<TLiveWireLink>},
    {ConsoleTypeArduino, TConsoleLinkKind::Arduino, false, false, TLogCategory::ConsoleArduino,
     &TAppSettings::DhdHost, &TAppSettings::DhdPort, Make<TArduinoLink>},
    {ConsoleTypeAirence, TConsoleLinkKind::Airence, false, false, TLogCategory::ConsoleAirence,
     &TAppSettings::DhdHost, &TAppSettings::DhdPort, Make<TAirenceLink>},
};

// The result points into the static table, so it stays valid for the whole run; null means the
// type has no row.
const TLinkRow* FindRow(int32_t AConsoleType) {
    for (const TLinkRow& row : LinkRows)
        if (row.Type == AConsoleType)
            return &row;
    return nullptr;
}

} // namespace

const char* ConsoleLinkStateKey(TConsoleLinkState AState) {
    switch (AState) {
    case TConsoleLinkState::Opening:
        return "opening";
    case TConsoleLinkState::Waiting:
        return "waiting";
    case TConsoleLinkState::Up:
        return "up";
    case TConsoleLinkState::Silent:
        return "silent";
    case TConsoleLinkState::Lost:
        return "lost";
    }
    // Reached only by a value outside the enum.
    return "";
}

TConsoleLinkInfo ConsoleLinkInfo(int32_t AConsoleType) {
    TConsoleLinkInfo info;
    info.CardName = TAppSettings::ConsoleTypeName(AConsoleType);
    // Without a row the defaults of TConsoleLinkInfo stand, with only CardName filled in.
    if (const TLinkRow* row = FindRow(AConsoleType)) {
        info.Kind = row->Kind;
        info.Tcp = row->Tcp;
        info.UsesSocketFilter = row->UsesSocketFilter;
        info.LogCategory = row->LogCategory;
        info.HostSetting = row->HostSetting;
        info.PortSetting = row->PortSetting;
    }
    return info;
}

std::unique_ptr<IConsoleLink> MakeConsoleLink(TConsoleThread& AWorker) {
    const TLinkRow* row = FindRow(AWorker.Config().ConsoleType);
    return row ? row->MakeLink(AWorker) : nullptr;
}

// ---------------------------------------------------------------- TCP

void TTcpConsoleLink::Run() {
    const TConsoleConfig& config = FWorker.Config();
    const std::string host = TrimBlanks(config.Host);
    // "No connection" is logged once per series of failed attempts; an answer ends one.
    bool toldFailure = false;
    while (!FWorker.Terminated()) {
        FWorker.Enter(TConsoleLinkState::Opening);
        std::string reason;
        TTcpClient& client = NewClient();
        try {
            if (!client.Connect(host, config.Port, FWorker.Timings().ConnectTimeoutMs))
                throw TConsoleLinkError(client.LastError());
            FWorker.Enter(TConsoleLinkState::Waiting);
            Session(client);
        } catch (const std::exception& e) {
            reason = ConsoleLossReason(e.what());
            // Still Opening means the connect itself failed. An exception out of Session finds a
            // later state and is left to ReportLoss.
            if (!FWorker.Terminated() && FWorker.State() == TConsoleLinkState::Opening &&
                !toldFailure) {
                toldFailure = true;
                FWorker.Log(fmt::sprintf(NoTcpConnectionText(), FWorker.TypeName(), host,
                                         config.Port, OneLineText(e.what())));
            }
        } catch (...) {
        }
        // The client goes before the loss is reported and the wait begins, so Abort finds no
        // client during the sleep.
        DropClient();
        if (!FWorker.Terminated())
            ReportLoss(std::move(reason), toldFailure);
        FWorker.SleepChecked(FWorker.Timings().ReconnectWaitMs);
    }
}

void TTcpConsoleLink::Abort() {
    // Held across Disconnect, so the worker cannot free the client in the middle of the call.
    std::lock_guard<std::mutex> lock(FClientLock);
    if (FClient)
        FClient->Disconnect();
}

TTcpClient& TTcpConsoleLink::NewClient() {
    // The client is published and the stop flag checked under one lock. With the flag set before
    // Abort, either Abort finds this client or the check below sees the flag.
    std::lock_guard<std::mutex> lock(FClientLock);
    FClient = std::make_unique<TTcpClient>(FWorker.Timings().KeepAlive);
    FClient->SetLookup(FWorker.Timings().Lookup);
    // An Abort that came before the client existed has nothing to disconnect.
    if (FWorker.Terminated())
        FClient->Disconnect();
    return *FClient;
}

void TTcpConsoleLink::DropClient() {
    FClient->Disconnect();
    std::lock_guard<std::mutex> lock(FClientLock);
    FClient.reset();
}

void TTcpConsoleLink::ReportLoss(std::string AReason, bool& AToldFailure) {
    // Empty when Session returned without throwing, or threw something not derived from
    // std::exception.
    if (AReason.empty())
        AReason = ConsoleLossReason("Connection closed by the peer");
    // Read before Enter, which replaces the state with Lost.
    const bool wasUp = ConsoleLinkUp(FWorker.State());
    FWorker.Enter(TConsoleLinkState::Lost, AReason);
    if (wasUp) {
        // Three failed connects in a row log one line; after a connection that was up is lost, the
        // next failed connect logs again. A loss while Waiting changes neither the flag nor the
        // log.
        AToldFailure = false;
        FWorker.Log(fmt::sprintf(ConnectionLostText(), FWorker.TypeName()));
    }
}

// May be called for every answer: it does nothing when already Up, and a return from Silent
// changes the state without a second "connected" line.
void TTcpConsoleLink::MarkAnswered() {
    const TConsoleLinkState state = FWorker.State();
    if (state == TConsoleLinkState::Up)
        return;
    FWorker.Enter(TConsoleLinkState::Up);
    if (state == TConsoleLinkState::Waiting)
        FWorker.Log(fmt::sprintf(ConnectedTcpText(), FWorker.TypeName(),
                                 TrimBlanks(FWorker.Config().Host), FWorker.Config().Port));
}

} // namespace kivo
