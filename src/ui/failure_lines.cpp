#include "ui/failure_lines.h"

#include "engine/install.h"
#include "engine/journal.h"
#include "i18n/main.h"
#include "platform/url.h"
#include "ui/diagnosis.h"

namespace installer {

FailureLines failureLines(std::exception_ptr failure) {
    using i18n::Localise;
    FailureLines out;
    out.cause = failure;
    bool folderKept = true;  // the game folder is as it was, or was never touched
    try {
        std::rethrow_exception(failure);
    } catch (const UndoneFailure& e) {
        out.message = e.what();
        if (e.outcome().restored) {
            out.state = Localise(i18n::Unchanged) + ".";
        } else {
            folderKept = false;
            out.state = Localise(i18n::KeptIn);
            for (size_t k = 0; k < e.outcome().keptIn.size(); ++k)
                out.state += (k == 0 ? " " : ", ") + e.outcome().keptIn[k];
        }
        out.cause = e.cause();
    } catch (const BeforeChangesFailure& e) {
        out.message = e.what();
        out.state = Localise(e.forgeDue() ? i18n::NothingChangedForgeNotRun : i18n::NothingChanged);
        out.cause = e.cause();
    } catch (const ForgeFailure& e) {
        out.message = e.what();
        out.state = Localise(i18n::ForgeDidNotFinish);
        out.cause = e.cause();
    } catch (const std::exception& e) {
        out.message = e.what();
    } catch (...) {
    }
    // No line shows an address's secrets: the failures word their addresses without them, and
    // a text quoted from elsewhere (a tool's output, say) is caught here.
    out.message = platform::redactedUrlsIn(out.message);
    try {
        std::rethrow_exception(out.cause);
    } catch (const std::exception& e) {
        out.lines = explain(e);
        for (std::string& line : out.lines) line = platform::redactedUrlsIn(line);
        out.tryAgain = folderKept && mayPass(e);
    } catch (...) {
    }
    return out;
}

}  // namespace installer
