// TLogBudget (uLogger.h): what a group of outside sources may put into the log per
// second.
#include "uLogger.h"

namespace kivo {

bool TLogBudget::Take(uint64_t ANowMs, std::size_t ABytes) {
    if (!FStarted || ANowMs - FSecondStart >= 1000) {
        FStarted = true;
        FSecondStart = ANowMs;
        FLines = 0;
        FBytes = 0;
    }
    if (FLines < FMaxLines && (FLines == 0 || FBytes + ABytes <= FMaxBytes)) {
        ++FLines;
        FBytes += ABytes;
        return true;
    }
    ++FHeld;
    ++FHeldTotal;
    return false;
}

uint64_t TLogBudget::TakeHeld(uint64_t ANowMs) {
    if (FHeld == 0 || ANowMs - FSecondStart < 1000)
        return 0;
    const uint64_t held = FHeld;
    FHeld = 0;
    return held;
}

uint64_t TLogBudget::MsUntilReport(uint64_t ANowMs) const {
    if (FHeld == 0)
        return 0;
    const uint64_t since = ANowMs - FSecondStart;
    return since >= 1000 ? 1 : 1000 - since;
}

} // namespace kivo
