#include "platform/local_time.h"

#include <cstdio>
#include <ctime>

namespace platform {

std::string localTimeStamp() {
    tzset();  // so that a TZ set after start-up counts
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return stamp;
}

}  // namespace platform
