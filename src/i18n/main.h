#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace i18n {

using language = int;
constexpr language en = 0;
constexpr language de = 1;
constexpr language defaultLang = en;

using text = int;
enum : text {
    Intro = 0,
    Backup = 1,
    Continue = 2,
    Credits = 3,
    By = 4,
    Website = 5,
    Install = 6,
    Installing = 7,
    Downloading = 8,
    Done = 9,
    Exit = 10,
    Error = 11,
    ReportAndExit = 12,
    Unchanged = 13,
    KeptIn = 14,
    RetryIn = 15,  // placeholders: the attempt, the most attempts, the wait in seconds
    AlreadyRunning = 16,
    EarlierNotUndone = 17,  // placeholder: the folders that hold the removed entries
    EarlierLeftover = 18,   // placeholder: what is left
    EarlierUntrusted = 19,  // placeholder: why
    RecordSetAside = 20,    // placeholder: the record's new name
    RecordStays = 21,       // placeholder: the record's name
    InstallAsUsual = 22,
    // What Install will take from the game folder, shown with the credits.
    PreviewMove = 23,    // placeholders: how many entries, where they are
    PreviewDelete = 24,  // placeholders: how many entries, where they are
    PreviewNothing = 25,
    PreviewMoveAll = 26,
    PreviewMoveAllExcept = 27,  // placeholder: the entries that stay
    PreviewDeleteAll = 28,
    PreviewDeleteAllExcept = 29,  // placeholder: the entries that stay
    PreviewFailed = 30,           // placeholder: why
    OneEntry = 31,
    Entries = 32,          // placeholder: how many
    MoreThanEntries = 33,  // placeholder: how many
    Warning = 34,
    OwnDataMoved = 35,    // placeholder: what
    OwnDataDeleted = 36,  // placeholder: what
    WholeGameFolder = 37,
    Worlds = 38,
    Settings = 39,
    ServerList = 40,
    Screenshots = 41,
    ResourcePacks = 42,
    ShaderPacks = 43,
    // Below a failure on the error screen, and the confirmation screen's wait.
    ServerAnswered = 44,  // placeholders: the status ("404 Not Found"), the address
    InstallJava = 45,
    WaitingForServer = 46,  // placeholders: the attempt, the most attempts, the wait in seconds
    LogIsIn = 47,           // the log's path follows on a line of its own
    TriesAgain = 48,        // an earlier installation's record is kept for the next start
    // What a failure means and what to do next, the way forward after it, and what the start did.
    TryAgain = 49,
    ServerUnreachable = 50,
    ServerNameUnknown = 51,
    ServerInsecure = 52,
    TransferBroke = 53,
    ServerTrouble = 54,    // after the server's answer 5xx, 408 or 429
    ServerLacksFile = 55,  // after any other answer that was not a success
    ChecksumMismatch = 56,
    NotEnoughSpace = 57,  // placeholders: the folder, the bytes needed, the bytes free
    DiskFull = 58,        // placeholders: the folder, the bytes free
    NothingChanged = 59,
    NothingChangedForgeNotRun = 60,
    ForgeDidNotFinish = 61,
    InstallTriesAgain = 62,
    StartRestored = 63,
    StartCompleted = 64,
    DecimalPoint = 65,
    // The line below the progress bar.
    BytesOf = 66,         // placeholders: the bytes received, the bytes in all
    BytesReceived = 67,   // placeholder: the bytes received (the whole is not known yet)
    PerSecond = 68,       // placeholder: bytes
    SecondsLeft = 69,     // placeholder: seconds
    MinutesLeft = 70,     // placeholder: minutes
    WaitingForData = 71,  // placeholders: the item's name, the seconds without a byte
    TryingAgain = 72,     // placeholder: the item's name
    // What an installation over an earlier one changes: before (credits) and after (completion).
    AlreadyHasPack = 73,
    UpdateSummary = 74,    // placeholders: files changed, added, removed
    OwnFilesMoved = 75,    // placeholders: how many, their names
    OwnFilesDeleted = 76,  // placeholders: how many, their names
    AlreadyHadPack = 77,
    DoneChanges = 78,   // placeholders: files updated, added, removed
    BackupMadeIn = 79,  // placeholder: its size; the folder's path follows on a line of its own
    AndMore = 80,       // placeholder: how many more
    // Putting the last installation back, from the confirmation screen.
    RestoreInstallation = 81,  // placeholder: the date of that installation's backup
    Restoring = 82,
    RestoredFrom = 83,   // placeholders: entries put back, files taken away; the folder follows
    ChangedKeptIn = 84,  // placeholder: how many; the folder follows on a line of its own
    ForgeStays = 85,
    // The screen that says what Restore will do before it does it.
    RestoreWhat = 86,       // placeholder: the date; the backup folder's path follows
    RestorePutsBack = 87,   // placeholder: how many; the names follow
    RestoreTakesAway = 88,  // placeholder: how many; the names follow
    RestoreKeeps = 89,      // placeholder: how many; the names follow
    RestoreNothingYet = 90,
    Restore = 91,
    Back = 92,
    // A description that does not match its signature: what to do.
    SignatureMismatch = 93,
    // The completion screen: all backups together.
    AllBackups = 94,  // placeholder: their size; the folder's path follows on a line of its own
};
// One past the last id: every id below it has a text in each language.
constexpr text textCount = AllBackups + 1;

using dict = std::unordered_map<text, std::string>;

extern std::map<language, dict> languages;
extern language lang;

dict englishDict();
dict germanDict();

// The language a locale names: the part before the first ".", "-" read as "_",
// cut before the first "_"; only "de" and "en" are known, anything else gives English.
language detectLanguage(const std::string& lcAll, const std::string& langVar);

// The language's tag: "de" or "en".
std::string languageTag(language l);

// Registers both dictionaries and picks the language from LC_ALL and LANG.
void init();

// The text in the current language, else in English; raises "no translation with id: N".
std::string Localise(text id);

// format with each "%v" replaced by the next of values, in order (a "%v" beyond them stays).
std::string Fill(const std::string& format, const std::vector<std::string>& values);

}  // namespace i18n
