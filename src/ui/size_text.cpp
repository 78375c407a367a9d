/*
 * Picks the unit by size, with limits set where rounding would carry into the next form, then puts
 * the current language's decimal point in the printed number.
 */
#include "ui/size_text.h"

#include <algorithm>
#include <cstdio>

#include "i18n/main.h"

namespace installer {

std::string sizeText(uint64_t bytes) {
    const double b = static_cast<double>(bytes);
    char number[32];
    const char* unit = "MB";
    if (bytes == 0) {
        std::snprintf(number, sizeof number, "0");
        unit = "kB";
    } else if (bytes < 9'950) {
        // Never "0.0" for a file that holds something.
        std::snprintf(number, sizeof number, "%.1f", std::max(b / 1e3, 0.1));
        unit = "kB";
    } else if (bytes < 99'500) {
        std::snprintf(number, sizeof number, "%.0f", b / 1e3);
        unit = "kB";
    } else if (bytes < 999'950'000) {
        // From 99'500 bytes on, whole kilobytes would round to "100 kB"; this prints "0.1 MB".
        std::snprintf(number, sizeof number, "%.1f", b / 1e6);
    } else {
        // 999'960'000 bytes would round to "1000.0 MB" above; here they read "1.0 GB".
        std::snprintf(number, sizeof number, "%.1f", b / 1e9);
        unit = "GB";
    }
    std::string text = number;
    if (size_t point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, i18n::Localise(i18n::DecimalPoint));
    return text + " " + unit;
}

}  // namespace installer
