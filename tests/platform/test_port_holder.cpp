// Why a port cannot be listened on: a free port, one this process holds (named), one a
// process of another user holds (not named), and one the system refuses.
#include "uPortHolder.h"

#include "TestLoopback.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kivo {
namespace {

TEST(PortHolder, AFreePortIsNoTroubleAndAHeldOneIsInUse) {
    int freePort = 0;
    {
        test::TLoopbackServer probe;
        freePort = probe.Port();
    }
    EXPECT_EQ(CheckListenPort("127.0.0.1", static_cast<uint16_t>(freePort)).Trouble,
              TPortTrouble::None);
    test::TLoopbackServer held;
    for (const char* address : {"127.0.0.1", ""}) {
        const TPortCheck check = CheckListenPort(address, static_cast<uint16_t>(held.Port()));
        EXPECT_EQ(check.Trouble, TPortTrouble::InUse) << address;
#ifndef _WIN32
        // This process is of this user: named, as the system calls it.
        std::ifstream comm("/proc/self/comm");
        std::string self;
        std::getline(comm, self);
        EXPECT_EQ(check.HolderPid, getpid()) << address;
        EXPECT_EQ(check.HolderName, self) << address;
#endif
    }
}

#ifndef _WIN32
TEST(PortHolder, AnotherUsersProcessIsNotNamed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process of another user";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    int port = 0;
    {
        test::TLoopbackServer probe;
        port = probe.Port();
    }
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        test::TLoopbackServer held(port);
        const char byte = held.Port() == port ? 1 : 0;
        (void)!write(ready[1], &byte, 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1);
    const TPortCheck check = CheckListenPort("127.0.0.1", static_cast<uint16_t>(port));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(check.Trouble, TPortTrouble::InUse);
    EXPECT_EQ(check.HolderPid, 0);
    EXPECT_EQ(check.HolderName, "");
}

TEST(PortHolder, APortBelow1024IsRefusedToAnOrdinaryUser) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root may listen on every port";
    EXPECT_EQ(CheckListenPort("127.0.0.1", 1).Trouble, TPortTrouble::Denied);
}
#endif

} // namespace
} // namespace kivo
