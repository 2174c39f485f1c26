// The hub's protocol over real sockets: HELLO, notices, relays, the stored server
// lines, log texts and change notices.
#include "HubTestUtil.h"

#include <algorithm>

using namespace kivo;
using namespace kivo::test;

namespace {

using TLines = std::vector<std::string>;

// Every row gets a fresh hub, so Clients() can hold only the peer under test. The role word is
// matched in any case. An unknown or missing role still gets WELCOME 1, but no PEER line, no entry
// in the list and no event.
TEST(Hub, HelloForEachRole) {
    struct TCase {
        std::string Hello;
        TLines Reply;     // up to the PONG of a following PING
        std::string Role; // as Clients() lists it; empty: not listed
    };
    const TCase cases[] = {
        {"HELLO SERVER auto1", {"WELCOME 1", "PEER LIVE OFFLINE"}, "SERVER"},
        {"HELLO LIVE", {"WELCOME 1", "PEER SERVER OFFLINE"}, "LIVE"},
        {"hello display wall", {"WELCOME 1", "PEER SERVER OFFLINE"}, "DISPLAY"},
        {"HELLO PLAYER x", {"WELCOME 1"}, ""},
        {"HELLO", {"WELCOME 1"}, ""},
    };
    for (const auto& c : cases) {
        THubFixture f;
        auto peer = f.Connect();
        peer->Send(c.Hello);
        // Sync returns everything that came before the PONG, so a surplus line fails the
        // comparison just as a missing one does.
        EXPECT_EQ(peer->Sync(), c.Reply) << c.Hello;
        auto clients = f.Hub->Clients();
        if (c.Role.empty()) {
            EXPECT_TRUE(clients.empty()) << c.Hello;
            EXPECT_TRUE(f.TakeEvents().empty()) << c.Hello;
        } else {
            ASSERT_EQ(clients.size(), 1u) << c.Hello;
            EXPECT_EQ(clients[0].Role, c.Role);
            EXPECT_EQ(clients[0].Address, "127.0.0.1");
            EXPECT_TRUE(f.Hub->RoleOnline(c.Role));
        }
    }
}

// Blanks before, between and after the words are skipped, and the role may be in lower case. A
// HELLO without a name is listed under the peer's address.
TEST(Hub, HelloParsesRunsOfBlanksAndDefaultsTheNameToTheAddress) {
    THubFixture f;
    auto a = f.Connect();
    a->Send("  hello   live   desk_1  ");
    EXPECT_EQ(a->Sync(), (TLines{"WELCOME 1", "PEER SERVER OFFLINE"}));
    auto b = f.Join("LIVE");
    b->Sync();
    auto clients = f.Hub->Clients();
    // The size is asserted before the indexing below, which relies on Clients() listing the peers
    // in the order they connected.
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].Name, "desk_1");
    EXPECT_EQ(clients[1].Name, "127.0.0.1");
    EXPECT_FALSE(f.Hub->RoleOnline("live")); // roles compare exactly
}

// The status page's list is made on the network thread a moment after each change,
// without the hub's lock: once it has caught up it says what Clients() says, in
// connect order, through a change of role, a late HELLO, a close and a stop.
TEST(Hub, ThePeerListCatchesUpWithClients) {
    THubFixture f;
    auto names = [](const std::vector<THubClientInfo>& APeers) {
        TLines result;
        for (const THubClientInfo& p : APeers)
            result.push_back(p.Role + " " + p.Name + " " + p.Address);
        return result;
    };
    // Waits until the published list carries the hub's current version before reading it; without
    // the wait the names could come from a list made before the last change. This works only once
    // the hub has handled the change, so each step below first makes sure of that.
    auto listed = [&] {
        EXPECT_TRUE(WaitFor([&] { return f.Hub->PeerList()->Version == f.Hub->PeersVersion(); }));
        return names(f.Hub->PeerList()->Peers);
    };
    auto first = f.Join("SERVER", "auto");
    // Connects between the other two but says HELLO only later. It is absent from the first list
    // and then appears in the middle of the second, which shows that the order is that of
    // connecting and not of registering.
    auto second = f.Connect();
    auto third = f.Join("DISPLAY", "wall");
    EXPECT_EQ(listed(), (TLines{"SERVER auto 127.0.0.1", "DISPLAY wall 127.0.0.1"}));
    first->Send("HELLO LIVE desk");
    first->Sync();
    second->Hello("DISPLAY", "hall");
    EXPECT_EQ(listed(),
              (TLines{"LIVE desk 127.0.0.1", "DISPLAY hall 127.0.0.1", "DISPLAY wall 127.0.0.1"}));
    EXPECT_EQ(listed(), names(f.Hub->Clients()));
    third->Close();
    // Until the hub has noticed the close, the list and its version still agree on three peers,
    // and listed() would return at once with the old names. Waiting for Clients() to shrink rules
    // that out.
    EXPECT_TRUE(WaitFor([&] { return f.Hub->Clients().size() == 2; }));
    EXPECT_EQ(listed(), (TLines{"LIVE desk 127.0.0.1", "DISPLAY hall 127.0.0.1"}));
    // The list stays readable after a stop and has to catch up to empty.
    f.Hub->Stop();
    EXPECT_EQ(listed(), TLines{});
}

// A HELLO with an unknown role is answered but changes nothing: a peer without a role stays
// without one, and a peer that had a role keeps it.
TEST(Hub, BadHelloRegistersNothingAndKeepsThePreviousRole) {
    THubFixture f;
    auto server = f.Join("SERVER");
    auto nobody = f.Connect();
    nobody->Send("HELLO PLAYER");
    EXPECT_EQ(nobody->ReadLine().value_or(""), "WELCOME 1");
    nobody->Send("NEXTLIVE ON");
    // The PONG proves that the hub has handled NEXTLIVE before the server is asked what it
    // received; otherwise an empty answer from the server would prove nothing.
    nobody->Sync();
    EXPECT_EQ(server->Sync(), TLines{}); // not relayed, no PEER notice either

    auto live = f.Join("LIVE", "desk");
    EXPECT_EQ(server->Sync(), TLines{"PEER LIVE ONLINE"});
    // The reply is WELCOME 1 alone, without the PEER line that a valid HELLO brings. The server's
    // empty Sync below shows that LIVE did not go offline and come back in between.
    live->Send("HELLO nonsense");
    EXPECT_EQ(live->Sync(), TLines{"WELCOME 1"});
    EXPECT_TRUE(f.Hub->RoleOnline("LIVE"));
    EXPECT_EQ(server->Sync(), TLines{});
}

// A joining peer is told whether its counterpart is online, and the counterpart is told of each
// join but only of the last leave. SERVER is the counterpart of both LIVE and DISPLAY, while a
// SERVER itself hears only about LIVE.
TEST(Hub, CounterpartNoticesOnJoinAndOnLastLeave) {
    THubFixture f;
    auto server = f.Connect();
    EXPECT_EQ(server->Hello("SERVER"), (TLines{"WELCOME 1", "PEER LIVE OFFLINE"}));
    auto live1 = f.Connect();
    EXPECT_EQ(live1->Hello("LIVE", "one"), (TLines{"WELCOME 1", "PEER SERVER ONLINE"}));
    EXPECT_EQ(server->Sync(), TLines{"PEER LIVE ONLINE"});
    auto live2 = f.Join("LIVE", "two");
    EXPECT_EQ(server->Sync(), TLines{"PEER LIVE ONLINE"}); // announced on every HELLO
    auto display = f.Join("DISPLAY");
    EXPECT_EQ(server->Sync(), TLines{}); // a DISPLAY is announced to nobody
    EXPECT_EQ(live1->Sync(), TLines{});

    // A second SERVER is announced again; SERVER's coming reaches LIVE and DISPLAY.
    auto server2 = f.Connect();
    EXPECT_EQ(server2->Hello("SERVER"), (TLines{"WELCOME 1", "PEER LIVE ONLINE"}));
    for (TPeer* p : {live1.get(), live2.get(), display.get()})
        EXPECT_EQ(p->Sync(), TLines{"PEER SERVER ONLINE"});
    server2->Close();
    auto events = f.TakeEvents(7); // five joins and one leave, then the notice
    // Stops here on a wrong count, since the lines below index up to 6. The address stands twice
    // in the text because this SERVER gave no name.
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[5], "log:KIVO-Server disconnected (127.0.0.1, 127.0.0.1): closed by the peer");
    EXPECT_EQ(events[6], "change");

    // A line sent to a role reaches every peer that holds it, here both LIVE desks, and the server
    // does not see it.
    f.Hub->SendToRole("LIVE", "DECK 1 PLAY");
    EXPECT_EQ(live1->Sync(), TLines{"DECK 1 PLAY"});
    EXPECT_EQ(live2->Sync(), TLines{"DECK 1 PLAY"});
    EXPECT_EQ(server->Sync(), TLines{});

    // The close travels on another connection than the server's PING, so a PONG to the server says
    // nothing about it. Taking the two events first makes sure the hub has handled the close; only
    // then does the server's silence mean that no OFFLINE was sent.
    live1->Close();
    EXPECT_EQ(
        f.TakeEvents(2),
        (TLines{"log:KIVO-Live disconnected (one, 127.0.0.1): closed by the peer", "change"}));
    EXPECT_TRUE(f.Hub->RoleOnline("LIVE"));
    EXPECT_EQ(server->Sync(), TLines{}); // another LIVE remains: no OFFLINE
    live2->Close();
    EXPECT_EQ(
        f.TakeEvents(2),
        (TLines{"log:KIVO-Live disconnected (two, 127.0.0.1): closed by the peer", "change"}));
    EXPECT_FALSE(f.Hub->RoleOnline("LIVE"));
    EXPECT_EQ(server->Sync(), TLines{"PEER LIVE OFFLINE"});

    server->Close();
    // ReadLine waits for the notice up to its deadline. Sync could get its PONG before the hub has
    // noticed the server's close.
    EXPECT_EQ(display->ReadLine().value_or(""), "PEER SERVER OFFLINE");
}

// The hub keeps the last accepted line of each kind from the server and sends them to every LIVE
// or DISPLAY that joins later. They survive a second HELLO SERVER and vanish when the last SERVER
// goes.
TEST(Hub, StoredServerLinesAreReplayedInOrderAndClearedWithTheLastServer) {
    THubFixture f;
    auto server = f.Join("SERVER");
    // Sent in another order than they are replayed, to show that the replay order is fixed. The
    // arguments come back normalised: "ADREADY on" as ADREADY 1 and "STATE live 1" as STATE LIVE
    // 1.
    for (const char* line : {"BLOCK 3 news", "ADREADY on", "ENDHOUR 7 top", "STATE live 1"})
        server->Send(line);
    server->Sync();
    EXPECT_EQ(f.Hub->ServerMode(), "LIVE");
    EXPECT_TRUE(f.Hub->NextLivePending());

    // ONAIR 1 was never sent by the server; the hub derives it from the mode LIVE in the STATE
    // line.
    const TLines replay = {"WELCOME 1", "PEER SERVER ONLINE", "STATE LIVE 1", "ENDHOUR 7 top",
                           "ONAIR 1",   "ADREADY 1",          "BLOCK 3 news"};
    // Holds the late peers open for the rest of the test. If the LIVE one were destroyed inside
    // the loop, the server would also read PEER LIVE OFFLINE below.
    std::vector<std::unique_ptr<TPeer>> late;
    for (const char* role : {"LIVE", "DISPLAY"}) {
        late.push_back(f.Connect());
        late.back()->Send(std::string("HELLO ") + role);
        EXPECT_EQ(late.back()->Sync(), replay) << role;
    }
    // A server never receives them, and a second HELLO keeps them.
    EXPECT_EQ(server->Sync(), TLines{"PEER LIVE ONLINE"});
    server->Send("HELLO SERVER again");
    EXPECT_EQ(server->Sync(), (TLines{"WELCOME 1", "PEER LIVE ONLINE"}));
    auto display = f.Join("DISPLAY");
    // Join has already read the first two lines, WELCOME 1 and PEER SERVER ONLINE, so only the
    // stored lines from the third on are left to compare.
    EXPECT_EQ(display->Sync(), TLines(replay.begin() + 2, replay.end()));

    server->Close();
    EXPECT_EQ(display->ReadLine().value_or(""), "PEER SERVER OFFLINE");
    // The OFFLINE notice read just before tells the test that the hub has handled the close, so
    // the mode and the pending flag can be checked without another wait.
    EXPECT_EQ(f.Hub->ServerMode(), "");
    EXPECT_FALSE(f.Hub->NextLivePending());
    auto after = f.Connect();
    after->Send("HELLO DISPLAY");
    EXPECT_EQ(after->Sync(), (TLines{"WELCOME 1", "PEER SERVER OFFLINE"}));
}

// Each row sends one line from one role and checks what every other peer gets. Lines from SERVER
// go to LIVE and DISPLAY, and the few that those two may send go to the server; anything else
// reaches nobody.
TEST(Hub, RelaysExactlyAsTheTableSays) {
    struct TCase {
        const char* From; // SERVER, LIVE, DISPLAY or NONE (no HELLO)
        std::string Line;
        TLines ToWatchers; // what LIVE and DISPLAY receive
        TLines ToServer;
    };
    // Arguments are normalised on the way. "on" in any case and 1 count as true, while "yes" and 2
    // become 0. "ENDHOUR +07 soon" arrives as "ENDHOUR 7 soon", and a negative or missing number
    // drops the line. Each STATE is followed by an ONAIR that follows from its mode, and a bare
    // STATE means AUTO 0.
    const TCase cases[] = {
        {"SERVER", "STATE", {"STATE AUTO 0", "ONAIR 0"}, {}},
        {"SERVER", "state live 1", {"STATE LIVE 1", "ONAIR 1"}, {}},
        {"SERVER", "STATE auto yes", {"STATE AUTO yes", "ONAIR 0"}, {}},
        {"SERVER", "STATE AUTO \xC3\x28", {"STATE AUTO \xEF\xBF\xBD(", "ONAIR 0"}, {}},
        {"SERVER", "ONAIR on", {"ONAIR 1"}, {}},
        {"SERVER", "ONAIR yes", {"ONAIR 0"}, {}},
        {"SERVER", "ONAIR", {"ONAIR 0"}, {}},
        {"SERVER", "ADREADY 1", {"ADREADY 1"}, {}},
        {"SERVER", "BLOCKREADY On", {"ADREADY 1"}, {}},
        {"SERVER", "BLOCKREADY 2", {"ADREADY 0"}, {}},
        {"SERVER", "ENDHOUR 7", {"ENDHOUR 7 "}, {}},
        {"SERVER", "ENDHOUR +07 soon", {"ENDHOUR 7 soon"}, {}},
        {"SERVER", "ENDHOUR -1 x", {}, {}},
        {"SERVER", "ENDHOUR x", {}, {}},
        {"SERVER", "BLOCK 5", {"BLOCK 5"}, {}},
        {"SERVER", "BLOCK 0 news", {"BLOCK 0 news"}, {}},
        {"SERVER", "BLOCK -2 news", {}, {}},
        {"SERVER", "BLOCKTIME 3 text", {"BLOCK 3"}, {}},
        {"SERVER", "BLOCKTIME", {}, {}},
        {"SERVER", "NEXTLIVE ON", {}, {}},
        {"SERVER", "DECK 1 PLAY", {}, {}},
        {"LIVE", "NEXTLIVE on", {}, {"NEXTLIVE ON"}},
        {"LIVE", "NEXTLIVE maybe", {}, {}},
        {"LIVE", "NEXTLIVE", {}, {}},
        {"DISPLAY", "nextlive off", {}, {"NEXTLIVE OFF"}},
        {"DISPLAY", "STARTAD now", {}, {"STARTAD"}},
        {"LIVE", "STARTAD", {}, {}},
        {"LIVE", "STATE LIVE 1", {}, {}},
        {"DISPLAY", "ONAIR 1", {}, {}},
        {"LIVE", "DECK 1 PLAY", {}, {}},
        {"LIVE", "BLOCK 3", {}, {}},
        {"NONE", "NEXTLIVE ON", {}, {}},
        {"NONE", "STATE LIVE 1", {}, {}},
        // A CR or other control inside a relayed argument arrives as "_": one line.
        {"SERVER", "STATE X\rDECK\t2\tPLAY 0", {"STATE X_DECK\t2\tPLAY 0", "ONAIR 0"}, {}},
        {"SERVER",
         "BLOCK 4 a\rDECK\x1B"
         "1",
         {"BLOCK 4 a_DECK_1"},
         {}},
        {"SERVER", "ENDHOUR 2 \x01x\x0By", {"ENDHOUR 2 x_y"}, {}},
        // DEL, C1 (NEL), U+2028 and a right-to-left override count as controls too.
        {"SERVER",
         "BLOCK 5 a\x7F"
         "b\xC2\x85"
         "c\xE2\x80\xA8"
         "d\xE2\x80\xAE"
         "e\xEF\xBB\xBF",
         {"BLOCK 5 a_b_c_d_e_"},
         {}},
    };
    // One hub serves all rows, so each row has to read every peer empty; a line left unread would
    // show up in the next row.
    THubFixture f;
    auto server = f.Join("SERVER");
    auto live = f.Join("LIVE");
    auto display = f.Join("DISPLAY");
    auto none = f.Connect();
    // Takes the PEER LIVE ONLINE that the LIVE join caused, which would otherwise be counted
    // against the first row that checks the server.
    server->Sync();
    auto from = [&](const std::string& ARole) -> TPeer& {
        if (ARole == "SERVER")
            return *server;
        if (ARole == "LIVE")
            return *live;
        if (ARole == "DISPLAY")
            return *display;
        return *none;
    };
    for (const auto& c : cases) {
        TPeer& sender = from(c.From);
        sender.Send(c.Line);
        // The line is handled before the others are asked; nothing comes back to its sender.
        EXPECT_EQ(sender.Sync(), TLines{}) << c.From << ": " << c.Line;
        // The sockets tell whether the sender is itself a watcher. A watcher that sends was
        // already synced above, so only the other one is asked, and it must have received nothing.
        const bool senderWatches = sender.Fd() == live->Fd() || sender.Fd() == display->Fd();
        if (!senderWatches) {
            EXPECT_EQ(live->Sync(), c.ToWatchers) << c.From << ": " << c.Line;
            EXPECT_EQ(display->Sync(), c.ToWatchers) << c.From << ": " << c.Line;
        } else {
            EXPECT_TRUE(c.ToWatchers.empty());
            EXPECT_EQ((sender.Fd() == live->Fd() ? display : live)->Sync(), TLines{});
        }
        // When the server is the sender, its own Sync above has already shown that nothing came
        // back.
        if (sender.Fd() != server->Fd()) {
            EXPECT_EQ(server->Sync(), c.ToServer) << c.From << ": " << c.Line;
        }
    }
}

// A second HELLO with another role counts as leaving the first one. Watchers are told only when
// nobody is left in the old role, and with the last SERVER its stored lines go as well.
TEST(Hub, TheLastOfARoleSayingHelloAgainAsAnotherGoesOffline) {
    THubFixture f;
    auto server = f.Join("SERVER", "auto");
    auto live = f.Join("LIVE", "desk");
    auto display = f.Join("DISPLAY");
    server->Send("STATE LIVE 1");
    // These three reads empty each peer, including the STATE and ONAIR lines at the watchers, so
    // that the checks after the role change see only its own notices.
    EXPECT_EQ(server->Sync(), TLines{"PEER LIVE ONLINE"});
    live->Sync();
    display->Sync();

    // The only SERVER becomes a LIVE: its watchers hear it go, its stored lines go too.
    server->Send("HELLO LIVE second");
    // The former server now holds LIVE, so its welcome reports the absence of a SERVER, which was
    // itself until this line.
    EXPECT_EQ(server->Sync(), (TLines{"WELCOME 1", "PEER SERVER OFFLINE"}));
    EXPECT_EQ(live->Sync(), TLines{"PEER SERVER OFFLINE"});
    EXPECT_EQ(display->Sync(), TLines{"PEER SERVER OFFLINE"});
    EXPECT_EQ(f.Hub->ServerMode(), "");
    EXPECT_FALSE(f.Hub->RoleOnline("SERVER"));
    auto late = f.Connect();
    late->Send("HELLO DISPLAY");
    EXPECT_EQ(late->Sync(), (TLines{"WELCOME 1", "PEER SERVER OFFLINE"})); // nothing replayed

    // Two LIVE now: one leaving the role is no news; the last one is.
    auto boss = f.Join("SERVER", "boss");
    EXPECT_EQ(boss->Sync(), TLines{});
    // From here the variable named server is a LIVE peer, so it hears of the new SERVER like the
    // other watchers do.
    for (TPeer* p : {live.get(), server.get(), display.get(), late.get()})
        EXPECT_EQ(p->Sync(), TLines{"PEER SERVER ONLINE"});
    live->Send("HELLO DISPLAY");
    EXPECT_EQ(live->Sync(), (TLines{"WELCOME 1", "PEER SERVER ONLINE"}));
    EXPECT_EQ(boss->Sync(), TLines{});
    server->Send("HELLO DISPLAY");
    EXPECT_EQ(server->Sync(), (TLines{"WELCOME 1", "PEER SERVER ONLINE"}));
    // The first desk left LIVE without a notice, because this peer still held the role. With its
    // change the last LIVE is gone and the boss is told.
    EXPECT_EQ(boss->Sync(), TLines{"PEER LIVE OFFLINE"});
    EXPECT_FALSE(f.Hub->RoleOnline("LIVE"));
    const THubSummary summary = f.Hub->Summary();
    EXPECT_EQ(summary.ServerNames, TLines{"boss"});
    EXPECT_EQ(summary.LiveCount, 0u);
    // The four are the original display, the late one, and the two peers that moved over from
    // LIVE.
    EXPECT_EQ(summary.DisplayCount, 4u);
}

// A line from the wrong role or with a bad number must not be stored either; a peer that joins
// afterwards would be sent it as the server's state.
TEST(Hub, LinesThatAreNotAcceptedStoreNothing) {
    THubFixture f;
    auto server = f.Join("SERVER");
    auto live = f.Join("LIVE");
    auto display = f.Join("DISPLAY");
    live->Send("STATE LIVE 1");
    display->Send("ADREADY 1");
    live->Send("BLOCK 4 x");
    server->Send("ENDHOUR x");
    server->Send("BLOCK -1 y");
    // Syncs all three senders, because the hub answers each connection separately: a PONG to one
    // does not show that another's lines were handled.
    for (TPeer* p : {live.get(), display.get(), server.get()})
        p->Sync();
    EXPECT_EQ(f.Hub->ServerMode(), "");
    auto late = f.Connect();
    late->Send("HELLO LIVE");
    EXPECT_EQ(late->Sync(), (TLines{"WELCOME 1", "PEER SERVER ONLINE"}));

    // BLOCK with count 0 clears the stored BLOCK line; BLOCKTIME stores BLOCK <n>.
    server->Send("BLOCKTIME 3 ignored");
    server->Sync();
    auto d1 = f.Connect();
    d1->Send("HELLO DISPLAY");
    EXPECT_EQ(d1->Sync(), (TLines{"WELCOME 1", "PEER SERVER ONLINE", "BLOCK 3"}));
    // The line itself still goes to the watchers that are connected, as the relay table shows;
    // only what a later peer is sent becomes empty.
    server->Send("BLOCK 0 gone");
    server->Sync();
    auto d2 = f.Connect();
    d2->Send("HELLO DISPLAY");
    EXPECT_EQ(d2->Sync(), (TLines{"WELCOME 1", "PEER SERVER ONLINE"}));
}

// The mode is stored in upper case and falls back to AUTO when STATE has no argument. Of the
// values tried here, only 1 makes the next live pending.
TEST(Hub, ServerModeAndNextLivePending) {
    struct TCase {
        std::string Line, Mode;
        bool Pending;
    };
    const TCase cases[] = {
        {"STATE live 0", "LIVE", false},
        {"STATE AUTO 1", "AUTO", true},
        {"STATE auto yes", "AUTO", false},
        {"STATE", "AUTO", false},
    };
    // The rows share one hub on purpose: "STATE auto yes" follows "STATE AUTO 1", so it also shows
    // that a pending takeover is taken back by the next STATE.
    THubFixture f;
    EXPECT_EQ(f.Hub->ServerMode(), "");
    auto server = f.Join("SERVER");
    for (const auto& c : cases) {
        server->Send(c.Line);
        server->Sync();
        EXPECT_EQ(f.Hub->ServerMode(), c.Mode) << c.Line;
        EXPECT_EQ(f.Hub->NextLivePending(), c.Pending) << c.Line;
    }
}

TEST(Hub, LogTextsAndChangeNoticesInTwoLanguages) {
    struct TCase {
        uint8_t Lang; // 0 nl, 2 en, 1 fr, 3 de
        const char* From;
        std::string Line;
        TLines Events;
    };
    // A STATE raises a change notice without a log text, even from LIVE, whose STATE is not
    // relayed. ENDHOUR and BLOCKTIME give neither. A line the sender's role has no use for is
    // logged as it arrived, leading blanks included, with control bytes written out, so a tab
    // becomes \x09, and an invalid byte replaced by U+FFFD.
    const TCase cases[] = {
        {2, "SERVER", "STATE AUTO 1", {"change"}},
        {2, "LIVE", "STATE LIVE 1", {"change"}},
        {2, "SERVER", "ENDHOUR 3 x", {}},
        {2, "LIVE", "BLOCKTIME 3", {}},
        {2, "SERVER", "ENDHOUR -3", {}},
        {2, "NONE", "PING", {}},
        {2, "NONE", "HELLO PLAYER", {}},
        {2, "LIVE", "NEXTLIVE on", {"log:KIVO-Live requests LIVE NEXT"}},
        {2, "DISPLAY", "NEXTLIVE OFF", {"log:KIVO-Display cancels LIVE NEXT"}},
        {2, "LIVE", "NEXTLIVE what", {}},
        {2, "SERVER", "NEXTLIVE ON", {"log:KIVO-Server requests LIVE NEXT"}},
        {2, "NONE", "NEXTLIVE what", {"log:?: NEXTLIVE what"}}, // what arrived, no cancel
        {2, "SERVER", "NEXTLIVE", {"log:KIVO-Server: NEXTLIVE"}},
        {2, "SERVER", "NEXTLIVE off", {"log:KIVO-Server cancels LIVE NEXT"}},
        {2, "DISPLAY", "STARTAD", {"log:KIVO-Display: STARTAD"}},
        {2, "LIVE", "STARTAD", {"log:KIVO-Live: STARTAD"}},
        {2, "SERVER", "onair 1", {"log:KIVO-Server: onair 1"}},
        {2, "SERVER", "BLOCKREADY 1", {"log:KIVO-Server: BLOCKREADY 1"}},
        {2, "LIVE", "  deck 1 play", {"log:KIVO-Live:   deck 1 play"}},
        {2, "NONE", "WHATEVER", {"log:?: WHATEVER"}},
        {2, "LIVE", "DECK\t1\x01\x1B[2J", {"log:KIVO-Live: DECK\\x091\\x01\\x1B[2J"}},
        {2, "LIVE", "DECK \xFF", {"log:KIVO-Live: DECK \xEF\xBF\xBD"}},
        {2,
         "NONE",
         "HELLO live a\x01"
         "b",
         {"log:KIVO-Live connected (a\\x01b, 127.0.0.1)", "change"}},
        {0,
         "NONE",
         "HELLO DISPLAY wall",
         {"log:KIVO-Display verbonden (wall, 127.0.0.1)", "change"}},
        {0, "LIVE", "NEXTLIVE ON", {"log:KIVO-Live vraagt STRAKS LIVE aan"}},
        {0, "LIVE", "NEXTLIVE OFF", {"log:KIVO-Live annuleert STRAKS LIVE"}},
        {1, "LIVE", "NEXTLIVE ON", {"log:KIVO-Live demande BIENT\xC3\x94T EN DIRECT"}},
        {1, "LIVE", "NEXTLIVE OFF", {"log:KIVO-Live annule BIENT\xC3\x94T EN DIRECT"}},
        {1,
         "NONE",
         "HELLO LIVE deck",
         {"log:KIVO-Live connect\xC3\xA9 (deck, 127.0.0.1)", "change"}},
        {3, "LIVE", "NEXTLIVE ON", {"log:KIVO-Live fordert GLEICH LIVE an"}},
        {3, "LIVE", "NEXTLIVE OFF", {"log:KIVO-Live bricht GLEICH LIVE ab"}},
        {3, "NONE", "HELLO SERVER", {"log:KIVO-Server verbunden (127.0.0.1, 127.0.0.1)", "change"}},
    };
    THubFixture f;
    auto server = f.Join("SERVER");
    auto live = f.Join("LIVE", "desk");
    auto display = f.Join("DISPLAY");
    // Takes the events of the three joins, so that the first row starts with none waiting.
    EXPECT_EQ(f.TakeEvents(4),
              (TLines{"log:KIVO-Server connected (127.0.0.1, 127.0.0.1)",
                      "log:KIVO-Live connected (desk, 127.0.0.1)",
                      "log:KIVO-Display connected (127.0.0.1, 127.0.0.1)", "change"}));
    for (const auto& c : cases) {
        // The language is a global, set before the line is sent and left alone until its events
        // are taken, so the text comes out in the row's language.
        CurrentLanguage = c.Lang;
        std::string from = c.From;
        TPeer* sender = from == "SERVER"    ? server.get()
                        : from == "LIVE"    ? live.get()
                        : from == "DISPLAY" ? display.get()
                                            : nullptr;
        // A row marked NONE gets a connection of its own, since some of these rows say HELLO and
        // so acquire a role that must not carry over to later rows.
        std::unique_ptr<TPeer> fresh;
        if (!sender) {
            fresh = f.Connect();
            sender = fresh.get();
        }
        sender->Send(c.Line);
        // After the PONG the line has been handled. A row that expects no events does not wait any
        // longer, so a text that arrived late would show up in the next row. What Sync returns is
        // dropped, as it may hold notices from earlier rows.
        sender->Sync();
        // A notice for the server's state may wait out the change interval.
        EXPECT_EQ(f.TakeEvents(c.Events.size()), c.Events) << c.From << ": " << c.Line;
        if (fresh) {
            // Two expected events mean a connected text plus a change, as for "HELLO DISPLAY
            // wall". Such a peer also causes two events when it closes, and they are taken here so
            // that the next row does not see them.
            bool hadRole = c.Events.size() == 2;
            fresh->Close();
            if (hadRole)
                f.TakeEvents(2);
        }
    }
    CurrentLanguage = 0;
    live->Close();
    EXPECT_EQ(f.TakeEvents(2),
              (TLines{"log:KIVO-Live verbroken (desk, 127.0.0.1): door de andere kant gesloten",
                      "change"}));
    CurrentLanguage = 1;
    display->Close();
    EXPECT_EQ(f.TakeEvents(2),
              (TLines{"log:KIVO-Display d\xC3\xA9"
                      "connect\xC3\xA9 (127.0.0.1, 127.0.0.1) : connexion ferm\xC3\xA9"
                      "e par le pair",
                      "change"}));
    CurrentLanguage = 3;
    server->Close();
    EXPECT_EQ(
        f.TakeEvents(2),
        (TLines{"log:KIVO-Server getrennt (127.0.0.1, 127.0.0.1): von der Gegenseite geschlossen",
                "change"}));
    // The global outlives this test, so it goes back to the value the fixture starts with.
    CurrentLanguage = 2;
}

// Each log text carries the category a support call filters by: a peer's comings and
// goings (hub.peer) apart from what it sent (hub.in).
TEST(Hub, LogTextsCarryTheCategoryOfWhatTheyTellOf) {
    // A row ties a piece of text to the tag it must carry. Required rows must occur at least once;
    // the other may be absent, but its tag is checked when it does occur.
    struct TKind {
        const char* Part; // a piece of the text that tells its kind
        const char* Tag;
        bool Required;
    };
    // The leading space matters: " connected (" does not occur in "KIVO-Live disconnected (", so
    // the two kinds stay apart.
    const TKind kinds[] = {
        {" connected (", "hub.peer", true},
        {"HELLO LIVE from 127.0.0.1 refused", "hub.peer", true},
        {"Connection from 127.0.0.1 refused", "hub.peer", true},
        {" disconnected (", "hub.peer", true},
        {" requests LIVE NEXT", "hub.in", true},
        {" more lines from ", "hub.in", true},
        {"KIVO-Display: X ", "hub.in", false}, // logged only when a new second began
    };
    // The tight limits force the rarer texts: with room for one fader peer the second LIVE is
    // refused, and with two log lines a second the burst below overflows into a count of the lines
    // left out.
    THubFixture f(THubLimits{.LogLinesPerSecond = 2, .FaderPeersTotal = 1});
    auto live = f.Join("LIVE", "desk1");
    auto second = f.Connect();
    second->Send("HELLO LIVE");
    EXPECT_EQ(second->ReadLine(), "REFUSED LIVE FULL 1");
    auto display = f.Join("DISPLAY", "wall");
    // In one write: two texts a second are logged, the rest of that second is counted.
    display->SendRaw("NEXTLIVE ON\r\nX 1\r\nX 2\r\nX 3\r\n");
    display->Sync();
    display->Close();
    std::string error;
    ASSERT_TRUE(f.Hub->SetAllowedHosts("127.0.0.2", error)) << error;
    auto outsider = f.Connect();
    EXPECT_TRUE(outsider->WaitClosed());
    const auto seen = [&](const char* APart) {
        return std::any_of(f.Categories.begin(), f.Categories.end(), [&](const std::string& A) {
            return A.find(APart) != std::string::npos;
        });
    };
    // The log callback runs only when the queue is drained, so the wait drains it on each round;
    // otherwise Categories would not grow and the wait would run to its deadline.
    ASSERT_TRUE(WaitFor([&] { return seen(" disconnected (") && seen("Connection from"); },
                        kWaitDeadlineMs, [&] { f.Queue.Drain(); }))
        << ::testing::PrintToString(f.Categories);
    for (const TKind& k : kinds)
        EXPECT_TRUE(!k.Required || seen(k.Part))
            << k.Part << " in " << ::testing::PrintToString(f.Categories);
    for (const std::string& logged : f.Categories) {
        const TKind* kind = nullptr;
        for (const TKind& k : kinds)
            if (logged.find(k.Part) != std::string::npos)
                kind = &k;
        // A text that matches no row fails the test, so a new kind of message in this scenario
        // needs a row of its own. The assert also guards the use of the pointer on the next line.
        ASSERT_NE(kind, nullptr) << logged;
        EXPECT_EQ(logged.substr(0, logged.find(':')), kind->Tag) << logged;
    }
}

} // namespace
