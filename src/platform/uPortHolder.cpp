#include "uPortHolder.h"

#include "uPortHolderOs.h"

namespace kivo {

TPortCheck CheckListenPort(const std::string& AAddress, uint16_t APort) {
    TPortCheck check;
    check.Trouble = os::TryListen(AAddress, APort, check.SystemText);
    if (check.Trouble == TPortTrouble::InUse)
        os::FindPortHolder(APort, check);
    return check;
}

} // namespace kivo
