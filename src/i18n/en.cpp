#include "i18n/main.h"

namespace i18n {

dict englishDict() {
    dict d;
    d.reserve(16);
    d[Intro] = "Continuing will delete parts of your minecraft folder";
    d[Backup] = "Backup those folders";
    d[Continue] = "Continue";
    d[Credits] = "The following mods will be installed";
    d[By] = "by";
    d[Website] = "Website";
    d[Install] = "Install";
    d[Installing] = "Installing";
    d[Downloading] = "Downloading";
    d[Done] = "Done";
    d[Exit] = "Exit";
    d[Error] = "An error occurred";
    d[ReportAndExit] = "Report error and exit";
    d[Unchanged] = "Your game folder was left as it was";
    d[KeptIn] = "Your game folder could not be restored; what was taken out of it is kept in";
    d[RetryIn] = "(retry %v of %v in %v s)";
    return d;
}

}  // namespace i18n
