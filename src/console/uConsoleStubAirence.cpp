// Stand-in until the Airence desk is built: the worker says so once and waits for its stop.
#include <fmt/printf.h>

#include "uConsole.h"

namespace kivo {

void TConsoleThread::RunAirence() {
    FEngine.QueueLog(fmt::sprintf(ConsoleText(4), TypeName(), "not available in this build"));
    while (!Terminated())
        SleepChecked(FEngine.Timings().ReconnectWaitMs);
}

} // namespace kivo
