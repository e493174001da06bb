// libFuzzer target: arbitrary bytes as a language table, read both as UTF-8 and as ANSI values.
// Any crash or sanitizer report is a fault; so is a key or a value beyond the conversion limit.
#include "app/TextConversion.h"
#include "app/VoipLangText.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const bool utf8 : {true, false}) {
        for (const auto& [key, value] : VoipLangText::parseTable(bytes, utf8)) {
            if (key.size() >= wideBufferChars || value.size() >= wideBufferChars)
                __builtin_trap();
        }
    }
    return 0;
}
