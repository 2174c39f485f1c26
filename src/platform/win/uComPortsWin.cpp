/*
 * Lists the machine's COM ports by merging two sources, the registry's serial map and the DOS
 * device names. Both feed AddPort, which keeps one entry per port number, so a port known to both
 * appears once. A source that cannot be read adds nothing, and the other still counts. The result
 * is sorted by number.
 */
#include "uComPorts.h"

#include "uWinText.h"

#include <algorithm>

namespace kivo {

namespace {

void AddPort(std::vector<TComPortEntry>& AList, const std::string& AName) {
    const int32_t number = ParseComName(AName);
    if (number < 1)
        return;
    for (const auto& entry : AList)
        if (entry.Number == number)
            return;
    AList.push_back({number, "\\\\.\\COM" + std::to_string(number)});
}

// What the serial drivers registered: the values of SERIALCOMM are the port names.
void FromRegistry(std::vector<TComPortEntry>& AList) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0; index < 1024; ++index) {
        wchar_t name[256];
        // RegEnumValueW overwrites both lengths, so they are set anew for each value.
        DWORD nameLen = 256;
        wchar_t data[256];
        DWORD dataBytes = sizeof data;
        DWORD type = 0;
        const LSTATUS rc = RegEnumValueW(key, index, name, &nameLen, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data), &dataBytes);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            continue;
        // dataBytes counts bytes, usually with the terminator: COM3 gives 10 bytes, so 5
        // characters, and the loop below drops the null.
        const size_t chars = std::min<size_t>(dataBytes / sizeof(wchar_t), 255);
        std::wstring value(data, chars);
        while (!value.empty() && value.back() == L'\0')
            value.pop_back();
        AddPort(AList, win::Narrow(value));
    }
    RegCloseKey(key);
}

// Ports the registry does not list still have their DOS device name (virtual
// ports, some adapters' drivers, and every port under Wine).
void FromDosDevices(std::vector<TComPortEntry>& AList) {
    std::wstring names(65536, L'\0');
    DWORD n = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (n == 0)
        return;
    names.resize(n);
    size_t start = 0;
    while (start < names.size()) {
        size_t end = names.find(L'\0', start);
        if (end == std::wstring::npos)
            end = names.size();
        // The list ends with an extra null; the empty piece it makes is skipped here.
        if (end > start)
            AddPort(AList, win::Narrow(std::wstring_view(names).substr(start, end - start)));
        start = end + 1;
    }
}

} // namespace

std::vector<TComPortEntry> EnumerateComPorts() {
    std::vector<TComPortEntry> result;
    FromRegistry(result);
    FromDosDevices(result);
    std::sort(result.begin(), result.end(),
              [](const TComPortEntry& A, const TComPortEntry& B) { return A.Number < B.Number; });
    return result;
}

} // namespace kivo
