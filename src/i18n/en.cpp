#include "i18n/main.h"

namespace i18n {

dict englishDict() {
    dict d;
    d.reserve(23);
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
    d[AlreadyRunning] = "The installer is already running.";
    d[EarlierNotUndone] =
        "An earlier installation was interrupted and could not be undone. What it took out of your game "
        "folder is kept in: %v";
    d[EarlierLeftover] =
        "An earlier installation was completed, but what it took out of your game folder could not be "
        "deleted. You may delete it yourself: %v";
    d[EarlierUntrusted] =
        "A record of an earlier installation was found that the installer does not trust (%v), so nothing "
        "was done with it";
    d[RecordSetAside] = "The record was set aside as %v";
    d[RecordStays] = "The record could not be moved out of the way; move %v elsewhere before installing";
    d[InstallAsUsual] = "You can install as usual.";
    return d;
}

}  // namespace i18n
