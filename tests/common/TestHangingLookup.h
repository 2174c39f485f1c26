#pragma once
// A name lookup for the console's TCP client that never answers until the test lets it
// (at the latest when this object goes), and counts how often it was asked.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uTcpClient.h"

namespace kivo::test {

class THangingLookup {
public:
    TTcpLookup Func() {
        return [state = FState](const std::string&, int32_t, std::vector<TTcpAddress>&,
                                std::string& AError) {
            std::unique_lock<std::mutex> lock(state->Lock);
            ++state->Calls;
            state->Changed.notify_all();
            state->Changed.wait(lock, [&] { return state->Released; });
            AError = "released by the test";
            return false;
        };
    }
    int Calls() const {
        std::lock_guard<std::mutex> lock(FState->Lock);
        return FState->Calls;
    }
    // The lookups still waiting end now; their clients are long gone.
    ~THangingLookup() {
        {
            std::lock_guard<std::mutex> lock(FState->Lock);
            FState->Released = true;
        }
        FState->Changed.notify_all();
    }

private:
    struct TState {
        mutable std::mutex Lock;
        std::condition_variable Changed;
        int Calls = 0;
        bool Released = false;
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

} // namespace kivo::test
