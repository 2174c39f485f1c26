#include "uSerialPort.h"

namespace kivo {

TSerialPort::TSerialPort(uint32_t AInterByteMs, uint32_t AReadTotalMs, uint32_t AWriteTotalMs)
    : FInterByteMs(AInterByteMs), FReadTotalMs(AReadTotalMs), FWriteTotalMs(AWriteTotalMs) {}

TSerialPort::~TSerialPort() {
    Close();
}

// UTF-8 to 8-bit: code points up to U+00FF as one byte, anything else (and broken
// sequences) as '?'.
std::string TSerialPort::ToLatin1(const std::string& AText) {
    std::string out;
    out.reserve(AText.size());
    for (size_t i = 0; i < AText.size();) {
        auto c = static_cast<unsigned char>(AText[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len > 0 && i + len <= AText.size();
        uint32_t cp = ok ? (c & (0x7F >> len)) : 0;
        for (int k = 1; ok && k < len; ++k) {
            auto cc = static_cast<unsigned char>(AText[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        out += ok && cp <= 0xFF ? static_cast<char>(cp) : '?';
        i += ok ? len : 1;
    }
    return out;
}

} // namespace kivo
