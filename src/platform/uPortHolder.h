#pragma once
// Why a TCP port cannot be listened on, in terms the program can word itself: taken by
// another socket, refused by the system, or something else in the system's own words.
// Where the system tells (Linux: /proc), the process of this same user that holds it.
#include <cstdint>
#include <string>

namespace kivo {

enum class TPortTrouble : int32_t {
    None,   // the port can be listened on now
    InUse,  // another socket listens there (EADDRINUSE, WSAEADDRINUSE)
    Denied, // the system does not allow it (EACCES, WSAEACCES: reserved or held exclusively)
    Other   // see SystemText
};

struct TPortCheck {
    TPortTrouble Trouble = TPortTrouble::None;
    int32_t HolderPid = 0;  // a process of this user that listens on the port; 0: not known
    std::string HolderName; // its program's name (UTF-8); empty when not known
    std::string SystemText; // the system's words for Other, as UTF-8
};

// Tries to bind AAddress:APort (dotted IPv4; empty: every address) as the program's own
// listeners do, lets it go at once, and says what stands in the way.
TPortCheck CheckListenPort(const std::string& AAddress, uint16_t APort);

} // namespace kivo
