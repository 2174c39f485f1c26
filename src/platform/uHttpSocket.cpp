#include "uHttpSocket.h"

namespace kivo {

namespace {

// Whether a line of the head before ALimit ends in a bare LF: such a head would
// never see its end.
bool HasBareLineFeed(std::string_view ASeen, std::size_t ALimit) {
    for (std::size_t lf = ASeen.find('\n'); lf != std::string_view::npos && lf < ALimit;
         lf = ASeen.find('\n', lf + 1))
        if (lf == 0 || ASeen[lf - 1] != '\r')
            return true;
    return false;
}

} // namespace

std::optional<THeadWait> JudgeRequestHead(std::string_view ASeen, std::size_t AMaxBytes) {
    const std::size_t end = ASeen.find("\r\n\r\n");
    if (HasBareLineFeed(ASeen, end == std::string_view::npos ? ASeen.size() : end))
        return THeadWait::BadHead;
    if (end != std::string_view::npos && end + 4 <= AMaxBytes)
        return THeadWait::Complete;
    if (ASeen.size() >= AMaxBytes)
        return THeadWait::TooLarge;
    return std::nullopt;
}

} // namespace kivo
