#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "ui/size_text.h"

// What a failure means for the player, beyond its own one-line message (which crash reports
// group by, and which stays as it is).
namespace installer {

// The lines the error screen shows below the failure's message, in the current language: the
// server's answer when the failure followed one that was not a success ("The server answered
// 404 Not Found for https://...") and what that means, and otherwise what happened in plain
// words and what to do: a server that cannot be reached, a transfer that broke off, a file that
// is not the pack's, a full disk (which folder's, and the sizes), no Java for Forge.
std::vector<std::string> explain(const std::exception& failure);

// True when the same step may well succeed if tried again (the network, the server's answers,
// a full disk, Java missing, a description that does not match its signature, a file that is not
// the pack's: both are fetched anew); false where trying again cannot help (a malformed key, a
// description that cannot be read, anything unknown).
bool mayPass(const std::exception& failure);

// Tags a crash report of the failure carries: "http_status" with the server's status, when
// the failure followed an answer that was not a success.
std::vector<std::pair<std::string, std::string>> reportTags(const std::exception& failure);

}  // namespace installer
