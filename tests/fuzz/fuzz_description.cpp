// Fuzzes the decoder of the pack's description, the JSON document fetched from the server.
// Oracle: every failure is one of the installer's own errors, with a one-line message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/description_json.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        installer::description d = installer::decodeDescription(text);
        (void)d;
    } catch (const platform::Error& e) {
        std::string message = e.what();
        if (message.empty() || message.find('\n') != std::string::npos) {
            std::fprintf(stderr, "failure text is not one line: \"%s\"\n", message.c_str());
            std::abort();
        }
    }
    return 0;
}
