// A connection whose input handling throws: closed at once with its reason, while the
// hub goes on serving the others.
#include "HubTestUtil.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

using namespace kivo;
using namespace kivo::test;

namespace {

TEST(HubFault, AConnectionWhoseReadThrowsIsClosedAtOnceWithTheReason) {
    // An idle limit of a minute: the idle check cannot be what closes it in time.
    THubFixture f(THubLimits{.IdleLimitMs = 60000, .IdleSliceMs = 50});
    f.Hub->Stop(); // the hook is set while no network thread runs
    std::atomic<int> faults{0};
    f.Hub->SetFaultHook([&](const char* AWhere) {
        if (std::string(AWhere) == "read" && faults.fetch_sub(1) > 0)
            throw std::runtime_error("test fault in read");
    });
    f.Port = StartOnFreePort(*f.Hub);
    auto live = f.Join("LIVE", "desk");
    auto display = f.Join("DISPLAY", "wall");
    f.TakeEvents(2);

    faults = 1;
    live->Send("PING");
    EXPECT_TRUE(live->WaitClosed(5000));
    const std::string closed = "log:KIVO-Live disconnected (desk, 127.0.0.1): internal error";
    auto faultLines = [&] {
        return std::count_if(f.Events.begin(), f.Events.end(), [](const std::string& AEvent) {
            return AEvent.rfind("log:Hub: internal error (test fault in read)", 0) == 0;
        });
    };
    EXPECT_TRUE(WaitFor(
        [&] {
            return faultLines() > 0 &&
                   std::find(f.Events.begin(), f.Events.end(), closed) != f.Events.end();
        },
        5000, [&] { f.Queue.Drain(); }));
    EXPECT_EQ(faultLines(), 1);
    // The others are still served, and new ones come in.
    const auto lines = display->Sync();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "<no PONG>"), lines.end());
    auto again = f.Join("LIVE", "desk");
    EXPECT_FALSE(again->WaitClosed(100));
}

} // namespace
