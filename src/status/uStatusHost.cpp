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

} // namespace

bool StatusHostAccepted(std::string_view AHost, const std::vector<std::string>& AOwnNames) {
    while (!AHost.empty() && (AHost.front() == ' ' || AHost.front() == '\t'))
        AHost.remove_prefix(1);
    while (!AHost.empty() && (AHost.back() == ' ' || AHost.back() == '\t'))
        AHost.remove_suffix(1);
    if (AHost.empty())
        return true;
    if (AHost.front() == '[')
        return false; // IPv6: the page listens on IPv4 only
    const std::size_t colon = AHost.rfind(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = AHost.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        AHost = AHost.substr(0, colon);
    }
    const std::string name = LowerName(AHost);
    if (name.empty())
        return false;
    if (ParseIPv4(name))
        return true;
    if (name == "localhost")
        return true;
    for (const std::string& own : AOwnNames)
        if (!own.empty() && LowerName(own) == name)
            return true;
    return false;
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
