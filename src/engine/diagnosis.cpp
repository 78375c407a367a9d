/*
 * Sorts a caught exception by its dynamic type and by any server answer it carries, giving lines
 * for the player and tags for a crash report.
 */
#include "engine/diagnosis.h"

#include "engine/java.h"
#include "i18n/main.h"
#include "platform/error.h"
#include "platform/http.h"
#include "platform/http_status.h"
#include "platform/url.h"

namespace installer {
namespace {

// Null for an exception of another type or without an answer; otherwise the pointer is good only
// while failure lives.
const platform::Answer* answerOf(const std::exception& failure) {
    const auto* e = dynamic_cast<const platform::Error*>(&failure);
    return e && e->answer() ? &*e->answer() : nullptr;
}

}  // namespace

std::vector<std::string> explain(const std::exception& failure) {
    std::vector<std::string> lines;
    if (const platform::Answer* answer = answerOf(failure)) {
        lines.push_back(
            i18n::Fill(i18n::Localise(i18n::ServerAnswered),
                       {platform::http::statusText(answer->status), platform::hideUser(answer->url)}));
    }
    // Tested independently of the answer, so one failure can give both lines, or none.
    if (dynamic_cast<const JavaNotFoundError*>(&failure)) lines.push_back(i18n::Localise(i18n::InstallJava));
    return lines;
}

std::vector<std::pair<std::string, std::string>> reportTags(const std::exception& failure) {
    if (const platform::Answer* answer = answerOf(failure))
        return {{"http_status", std::to_string(answer->status)}};
    // No answer means no tag, rather than a status of 0.
    return {};
}

}  // namespace installer
