#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

// What a failure means for the player, beyond its own one-line message (which crash reports
// group by, and which stays as it is).
namespace installer {

// The lines the error screen shows below the failure's message, in the current language: the
// server's answer when the failure followed one that was not a success ("The server answered
// 404 Not Found for https://..."), and what to do when Forge found no Java.
std::vector<std::string> explain(const std::exception& failure);

// Tags a crash report of the failure carries: "http_status" with the server's status, when
// the failure followed an answer that was not a success.
std::vector<std::pair<std::string, std::string>> reportTags(const std::exception& failure);

}  // namespace installer
