/*
 * Gives the computer's name from the environment variable, else from the system, else an empty
 * string.
 */
#include "uComputerName.h"

#include "uWinText.h"

namespace kivo {

std::string ComputerName() {
    std::string name = win::EnvVar(L"COMPUTERNAME");
    if (!name.empty())
        return name;
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // On success size no longer counts the terminator.
    return GetComputerNameW(buffer, &size) ? win::Narrow(std::wstring_view(buffer, size))
                                           : std::string();
}

} // namespace kivo
