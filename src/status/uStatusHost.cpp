#include "uStatusHost.h"

#include "uAddressFilter.h"

#include <algorithm>

namespace kivo {

namespace {

std::string LowerName(std::string_view AName) {
    std::string out(AName);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

std::string_view TrimBlanksAndTabs(std::string_view AText) {
    while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t'))
        AText.remove_prefix(1);
    while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t'))
        AText.remove_suffix(1);
    return AText;
}

bool IsPortText(std::string_view AText) {
    return !AText.empty() && AText.size() <= 5 &&
           std::all_of(AText.begin(), AText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes a ":port" off AHost; false when what follows the last colon is no port.
bool StripPort(std::string_view& AHost) {
    const std::size_t colon = AHost.rfind(':');
    if (colon == std::string_view::npos)
        return true;
    if (!IsPortText(AHost.substr(colon + 1)))
        return false;
    AHost = AHost.substr(0, colon);
    return true;
}

// Whether AName (lower case) is one of the computer's own names.
bool IsOwnName(const std::string& AName, const std::vector<std::string>& AOwnNames) {
    return std::any_of(AOwnNames.begin(), AOwnNames.end(), [&AName](const std::string& AOwn) {
        return !AOwn.empty() && LowerName(AOwn) == AName;
    });
}

} // namespace

bool StatusHostAccepted(std::string_view AHost, const std::vector<std::string>& AOwnNames) {
    AHost = TrimBlanksAndTabs(AHost);
    if (AHost.empty())
        return true;
    if (AHost.front() == '[')
        return false; // IPv6: the page listens on IPv4 only
    if (!StripPort(AHost))
        return false;
    const std::string name = LowerName(AHost);
    if (name.empty())
        return false;
    return ParseIPv4(name) || name == "localhost" || IsOwnName(name, AOwnNames);
}

std::string WithoutFolders(std::string AText, const std::vector<std::string>& AFolders) {
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    for (std::string folder : AFolders) {
        while (folder.size() > 1 && separator(folder.back()))
            folder.pop_back();
        if (folder.size() < 2)
            continue;
        std::string out;
        std::size_t from = 0;
        for (std::size_t at = AText.find(folder); at != std::string::npos;
             at = AText.find(folder, from)) {
            out.append(AText, from, at - from);
            from = at + folder.size();
            if (from < AText.size() && separator(AText[from]))
                ++from; // "<folder>/file" reads "file"
            else
                out += '.';
        }
        out.append(AText, from, std::string::npos);
        AText = std::move(out);
    }
    return AText;
}

} // namespace kivo
