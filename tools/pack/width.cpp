/*
 * Measures text in terminal columns by decoding it as UTF-8 and adding up wcwidth.
 */
#include "width.h"

#include <locale.h>

#include <cwchar>

namespace pack {
namespace {

// The C library's character table for UTF-8, whatever locale the process runs in.
locale_t utf8Locale() {
    static locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
}

}  // namespace

size_t displayWidth(const std::string& text) {
    locale_t utf8 = utf8Locale();
    // Without that locale, each byte counts as one column.
    if (utf8 == static_cast<locale_t>(0)) return text.size();
    // Switches the calling thread only, and must be undone before returning.
    locale_t previous = ::uselocale(utf8);
    size_t width = 0;
    std::mbstate_t state{};
    for (size_t i = 0; i < text.size();) {
        wchar_t c = 0;
        size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
        // Invalid, cut-off or NUL input: count one byte and restart with a fresh state.
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
            state = {};
            ++width;
            ++i;
            continue;
        }
        int w = ::wcwidth(c);
        width += w < 0 ? 1 : static_cast<size_t>(w);
        i += n;
    }
    ::uselocale(previous);
    return width;
}

}  // namespace pack
