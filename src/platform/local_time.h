#pragma once

#include <string>

namespace platform {

// Now in local time as "YYYY-MM-DD-hh-mm-ss" (TZ honoured), for names that sort by date.
std::string localTimeStamp();

}  // namespace platform
