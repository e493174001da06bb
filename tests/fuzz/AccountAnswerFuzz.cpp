// libFuzzer target: arbitrary bytes as an account-service answer body. They go through the line
// reader with a size taken from the first two bytes, through the auth answer's configuration
// loader and, line by line, through the callinfo parser. Any crash, hang or sanitizer report is a
// fault; so is a line longer than its size, a line holding its LF, or a text beyond the limits.
#include "account/CallInfo.h"
#include "account/ResponseLineReader.h"
#include "account/VoipConfig.h"
#include "app/Exception.h"
#include "app/TextConversion.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype lineSize = 1 + ((data[0] << 8 | data[1]) % 1100);
    const QByteArray body(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));

    ResponseLineReader reader(body);
    try {
        while (const auto line = reader.nextLine(lineSize, false)) {
            if (line->size() > lineSize || line->contains('\n') || line->contains('\0'))
                __builtin_trap();
            try {
                const CallInfo info = parseCallInfoLine(*line);
                if (info.callText.size() >= wideBufferChars || info.lastText.size() >= wideBufferChars)
                    __builtin_trap();
            } catch (const Exception&) {
            }
        }
    } catch (const Exception&) {
    }

    VoipConfig config;
    ResponseLineReader answer(body);
    try {
        config.loadConfiguration(answer);
    } catch (const Exception&) {
    }
    for (const Contact& contact : config.contacts()) {
        if (contact.dialText.size() >= wideBufferChars || contact.displayText.size() >= wideBufferChars)
            __builtin_trap();
    }
    return 0;
}
