#pragma once
// What CheckListenPort (uPortHolder.cpp) asks of the system, for the two halves
// (posix/, win/) only.
#include "uPortHolder.h"

#include <cstdint>
#include <string>

namespace kivo::os {

// Binds AAddress:APort (dotted IPv4; empty or unreadable: every address) and listens as
// the program's own listeners do, and lets go at once. What stood in the way, with the
// system's words in ASystemText for Other.
TPortTrouble TryListen(const std::string& AAddress, uint16_t APort, std::string& ASystemText);
// The process of this user that listens on APort, where the system tells; else nothing.
void FindPortHolder(uint16_t APort, TPortCheck& ACheck);

} // namespace kivo::os
