/*
 * Builds the English dictionary, which has two roles: it is the text for English and also the
 * second place Localise looks when the current language lacks an id. An id left out here therefore
 * makes Localise throw in an English run, since both of its lookups land in this same map. The
 * marks in the sentences have no names, so a reworded text must keep its values in the order
 * callers pass them.
 */
#include "i18n/main.h"

namespace i18n {

// Makes a fresh map on each call and keeps nothing, so init() can run again and get the same
// contents.
dict englishDict() {
    dict d;
    d.reserve(72);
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
    // The mark stands last, after a colon, so a list of folders of any length fits without
    // breaking the sentence.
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
    d[TriesAgain] =
        "What stopped it may pass (a full disk, for example): the installer tries again when it is next "
        "started, and until then keeps its record";
    d[InstallAsUsual] = "You can install as usual.";
    // Two steps can build this line: Entries with 12 gives "12 entries", and with mods as the
    // second value the result is "Install will move 12 entries into a backup: mods."
    d[PreviewMove] = "Install will move %v into a backup: %v.";
    d[PreviewDelete] = "Install will delete %v: %v.";
    d[PreviewNothing] = "Install will not remove anything from your game folder.";
    d[PreviewMoveAll] = "Install will move everything in your game folder into a backup.";
    d[PreviewMoveAllExcept] = "Install will move everything in your game folder except %v into a backup.";
    d[PreviewDeleteAll] = "Install will delete everything in your game folder.";
    d[PreviewDeleteAllExcept] = "Install will delete everything in your game folder except %v.";
    d[PreviewFailed] = "What Install will remove from your game folder could not be worked out: %v";
    // Separate from Entries, which would give "1 entries" for a single one.
    d[OneEntry] = "1 entry";
    d[Entries] = "%v entries";
    d[MoreThanEntries] = "more than %v entries";
    d[Warning] = "Warning";
    d[OwnDataMoved] = "Your own data will be moved into the backup: %v.";
    d[OwnDataDeleted] = "Your own data will be deleted: %v.";
    d[WholeGameFolder] = "the whole game folder";
    d[Worlds] = "worlds (saves)";
    d[Settings] = "settings (options.txt)";
    d[ServerList] = "server list (servers.dat)";
    // No folder name in brackets, unlike the labels next to it: the English word is already the
    // folder's name.
    d[Screenshots] = "screenshots";
    d[ResourcePacks] = "resource packs (resourcepacks)";
    d[ShaderPacks] = "shader packs (shaderpacks)";
    d[ServerAnswered] = "The server answered %v for %v";
    d[InstallJava] =
        "Forge needs Java. Install it (for example: sudo apt install default-jre) and start the "
        "installer again.";
    // Takes the same three values in the same order as RetryIn, so 1, 4 and 8 give "retry 1 of 4
    // in 8 s" in both.
    d[WaitingForServer] = "Waiting for the server: retry %v of %v in %v s";
    d[LogIsIn] = "What the installer did is written in its log:";
    // What a failure means and what to do next, the way forward after it, and what the start did.
    d[TryAgain] = "Try again";
    d[ServerUnreachable] =
        "The pack's server could not be reached. Check the internet connection and try again.";
    d[ServerNameUnknown] =
        "The pack's server could not be found by its name. Check the internet connection and try again.";
    d[ServerInsecure] =
        "The pack's server could not be reached: the connection was not secure. Check the internet "
        "connection (a network that wants you to sign in first, for example) and try again.";
    d[TransferBroke] =
        "The download stopped before it was complete. Check the internet connection and try again.";
    // An answer such as 503 may be gone in minutes, so the advice is to wait; ServerLacksFile, for
    // one such as 404, sends the player to the author because a second try would probably get the
    // same answer.
    d[ServerTrouble] = "The pack's server has a problem right now. Try again in a few minutes.";
    d[ServerLacksFile] = "The pack's server does not give out this file. Tell the pack's author.";
    d[ChecksumMismatch] = "The file on the server is not the one the pack lists. Tell the pack's author.";
    d[NotEnoughSpace] =
        "Not enough free space on the disk of %v: %v needed, %v free. Free some space and try again.";
    // Only folder and free space: a value list made for NotEnoughSpace would show the needed bytes
    // as the free ones, and Fill would drop the third without a word.
    d[DiskFull] = "The disk of %v is full (%v free). Free some space and try again.";
    d[NothingChanged] = "Nothing was changed: your game folder is as it was.";
    d[NothingChangedForgeNotRun] =
        "Nothing was changed: Forge's installer was not run and your game folder is as it was.";
    // Promises less than the two texts above it: once Forge's installer has started, it may have
    // left files, so "nothing was changed" could be false.
    d[ForgeDidNotFinish] =
        "Forge's installer did not finish; it may have added files to your game folder's versions and "
        "libraries. Nothing else in it was changed.";
    d[InstallTriesAgain] = "Install will try again.";
    d[StartRestored] = "Your last installation was interrupted; the game folder was put back as it was.";
    d[StartCompleted] = "Your last installation was interrupted as it ended; it was completed.";
    d[DecimalPoint] = ".";
    d[BytesOf] = "%v of %v";
    d[BytesReceived] = "%v received";
    d[PerSecond] = "%v/s";
    // The short units s and min do not change with the number, so 1 needs no text of its own.
    d[SecondsLeft] = "about %v s left";
    d[MinutesLeft] = "about %v min left";
    d[WaitingForData] = "Waiting for data: %v (%v s)";
    d[TryingAgain] = "Trying again: %v";
    // What an installation over an earlier one changes, and putting the last one back.
    d[AlreadyHasPack] = "Your game folder already has this pack.";
    // Changed, added, removed: DoneChanges below takes its counts in this order too, and a swap
    // would go unnoticed because any number fits any place.
    d[UpdateSummary] = "Update: files changed: %v, added: %v, removed: %v.";
    d[OwnFilesMoved] = "Files you added yourself or changed that will be moved into a backup (%v): %v";
    d[OwnFilesDeleted] = "Files you added yourself or changed that will be deleted (%v): %v";
    d[AlreadyHadPack] = "Your game folder already had this pack: nothing was changed.";
    d[DoneChanges] = "Files updated: %v, added: %v, removed: %v.";
    d[BackupMadeIn] = "What was replaced or taken out (%v) is in the backup folder:";
    d[AndMore] = "and %v more";
    d[RestoreInstallation] = "Restore the installation of %v";
    d[Restoring] = "Restoring";
    d[RestoredFrom] =
        "Entries put back: %v; files of that installation taken away: %v. From the backup folder:";
    d[ChangedKeptIn] = "Files you had changed since (%v) are kept in a new backup folder:";
    d[ForgeStays] = "The Forge versions that installation added stay, as the launcher may be using them.";
    d[RestoreWhat] =
        "Restore puts your game folder back as it was before the installation of %v, from the backup "
        "folder:";
    d[RestorePutsBack] = "Put back from the backup (%v):";
    d[RestoreTakesAway] = "Taken away, as that installation wrote them (%v):";
    d[RestoreKeeps] = "Changed by you since; these go into a new backup folder, not lost (%v):";
    d[RestoreNothingYet] = "Nothing is changed until you press Restore.";
    d[Restore] = "Restore";
    d[Back] = "Back";
    // Says that nothing was changed, so it holds only for a check made before the first change to
    // the game folder.
    d[SignatureMismatch] =
        "The pack's description does not match its signature. Tell the pack's author; nothing was changed.";
    d[AllBackups] = "All backups together take %v, in the folder:";
    return d;
}

}  // namespace i18n
