#pragma once
// Which requests the status page answers at all: a web page elsewhere that has
// its own name point at this PC (DNS rebinding) sends its own name as Host, so
// only requests that name this PC are served.
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// True when AHost (the Host header as sent, with or without a port; empty when
// there was none) names this PC: an IPv4 address (an address cannot be made to
// point elsewhere), "localhost", or one of AOwnNames (compared without case and
// without a trailing dot). A request without Host comes from no browser and is
// served; an IPv6 literal or any other name is not.
bool StatusHostAccepted(std::string_view AHost, const std::vector<std::string>& AOwnNames);

// AText with every mention of the folders in AFolders taken out ("/a/b/file"
// becomes "file", "/a/b" alone "."): what the page shows never tells where the
// program keeps its files. Empty entries are ignored.
std::string WithoutFolders(std::string AText, const std::vector<std::string>& AFolders);

} // namespace kivo
