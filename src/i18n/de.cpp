/*
 * Builds the German texts: a map from text id to a finished sentence, filled entry by entry and
 * handed back by value. init() keeps the result under de, and Localise looks there first when the
 * locale picked German; an id with no entry here falls back to the English text. The sentences are
 * stored with their %v marks in them. Fill replaces those marks by position, so each German
 * sentence has to take its values in the order the English one does, whatever word order German
 * would prefer.
 */
#include "i18n/main.h"

namespace i18n {

// A repeated id would not be reported: operator[] overwrites, so the last text assigned to it
// wins.
dict germanDict() {
    dict d;
    d.reserve(72);
    d[Intro] = "Fortsetzen wird teile des Minecraft Ordners löschen";
    d[Backup] = "Diese Ordner sichern";
    d[Continue] = "Fortfahren";
    d[Credits] = "Die folgenden Mods werden installiert";
    d[By] = "von";
    d[Website] = "Webseite";
    d[Install] = "Installieren";
    d[Installing] = "Installiere";
    d[Downloading] = "Lade herunter";
    d[Done] = "Fertig";
    d[Exit] = "Schließen";
    d[Error] = "Es ist ein Fehler aufgetreten";
    d[ReportAndExit] = "Fehler melden und schließen";
    d[Unchanged] = "Dein Minecraft-Ordner wurde nicht verändert";
    // The sentence breaks off after "liegt in" and holds no %v, so the place has to be put behind
    // it. A %v added here would be shown as it is unless the text went through Fill.
    d[KeptIn] =
        "Dein Minecraft-Ordner konnte nicht wiederhergestellt werden; was daraus entfernt wurde, liegt in";
    // Filled with 2, 5 and 10 this reads "(erneuter Versuch 2 von 5 in 10 s)": the values are bare
    // numbers, the unit stands in the text.
    d[RetryIn] = "(erneuter Versuch %v von %v in %v s)";
    d[AlreadyRunning] = "Der Installer läuft bereits.";
    // The compiler joins neighbouring literals without adding anything, so the space before a
    // closing quote matters: without it this would run together as "sieaus".
    d[EarlierNotUndone] =
        "Eine frühere Installation wurde unterbrochen und konnte nicht rückgängig gemacht werden. Was sie "
        "aus deinem Minecraft-Ordner genommen hat, liegt in: %v";
    d[EarlierLeftover] =
        "Eine frühere Installation wurde abgeschlossen, aber was sie aus deinem Minecraft-Ordner genommen "
        "hat, konnte nicht gelöscht werden. Du kannst es selbst löschen: %v";
    d[EarlierUntrusted] =
        "Es wurde ein Protokoll einer früheren Installation gefunden, dem der Installer nicht vertraut (%v); "
        "es wurde nicht ausgeführt";
    d[RecordSetAside] = "Das Protokoll wurde als %v beiseitegelegt";
    d[RecordStays] =
        "Das Protokoll konnte nicht beiseitegelegt werden; verschiebe %v an einen anderen Ort, bevor du "
        "installierst";
    d[TriesAgain] =
        "Was sie aufgehalten hat, kann vorübergehen (etwa ein voller Datenträger): Der Installer versucht "
        "es beim nächsten Start erneut und behält bis dahin sein Protokoll";
    d[InstallAsUsual] = "Du kannst wie gewohnt installieren.";
    // The first %v needs a noun with its number, since the sentence has none: 3 put into Entries
    // gives "3 Einträge", and that gives "Die Installation wird 3 Einträge in eine Sicherung
    // verschieben: mods."
    d[PreviewMove] = "Die Installation wird %v in eine Sicherung verschieben: %v.";
    d[PreviewDelete] = "Die Installation wird %v löschen: %v.";
    d[PreviewNothing] = "Die Installation wird nichts aus deinem Minecraft-Ordner entfernen.";
    d[PreviewMoveAll] =
        "Die Installation wird alles in deinem Minecraft-Ordner in eine Sicherung verschieben.";
    d[PreviewMoveAllExcept] =
        "Die Installation wird alles in deinem Minecraft-Ordner außer %v in eine Sicherung verschieben.";
    d[PreviewDeleteAll] = "Die Installation wird alles in deinem Minecraft-Ordner löschen.";
    d[PreviewDeleteAllExcept] = "Die Installation wird alles in deinem Minecraft-Ordner außer %v löschen.";
    d[PreviewFailed] =
        "Was die Installation aus deinem Minecraft-Ordner entfernen wird, konnte nicht ermittelt werden: %v";
    d[OneEntry] = "1 Eintrag";
    d[Entries] = "%v Einträge";
    d[MoreThanEntries] = "mehr als %v Einträge";
    d[Warning] = "Achtung";
    d[OwnDataMoved] = "Deine eigenen Daten werden in die Sicherung verschoben: %v.";
    d[OwnDataDeleted] = "Deine eigenen Daten werden gelöscht: %v.";
    // Starts in lower case because it fits in after a colon, as in "Deine eigenen Daten werden
    // gelöscht: der ganze Minecraft-Ordner."
    d[WholeGameFolder] = "der ganze Minecraft-Ordner";
    // The words in brackets are the real names in the Minecraft folder and stay untranslated, so
    // the player can find them there.
    d[Worlds] = "Welten (saves)";
    d[Settings] = "Einstellungen (options.txt)";
    d[ServerList] = "Serverliste (servers.dat)";
    d[Screenshots] = "Bildschirmfotos (screenshots)";
    d[ResourcePacks] = "Ressourcenpakete (resourcepacks)";
    d[ShaderPacks] = "Shaderpakete (shaderpacks)";
    d[ServerAnswered] = "Der Server antwortete mit %v für %v";
    d[InstallJava] =
        "Forge braucht Java. Installiere es (zum Beispiel: sudo apt install default-jre) und starte "
        "den Installer erneut.";
    d[WaitingForServer] = "Warte auf den Server: erneuter Versuch %v von %v in %v s";
    d[LogIsIn] = "Was der Installer getan hat, steht in seinem Protokoll:";
    // What a failure means and what to do next, the way forward after it, and what the start did.
    d[TryAgain] = "Erneut versuchen";
    d[ServerUnreachable] =
        "Der Server des Pakets war nicht erreichbar. Prüfe die Internetverbindung und versuche es erneut.";
    d[ServerNameUnknown] =
        "Der Server des Pakets wurde unter seinem Namen nicht gefunden. Prüfe die Internetverbindung und "
        "versuche es erneut.";
    d[ServerInsecure] =
        "Der Server des Pakets war nicht erreichbar: die Verbindung war nicht sicher. Prüfe die "
        "Internetverbindung (etwa ein Netz, bei dem du dich erst anmelden musst) und versuche es erneut.";
    d[TransferBroke] =
        "Der Download brach ab, bevor er vollständig war. Prüfe die Internetverbindung und versuche es "
        "erneut.";
    d[ServerTrouble] =
        "Der Server des Pakets hat gerade ein Problem. Versuche es in ein paar Minuten erneut.";
    d[ServerLacksFile] = "Der Server des Pakets gibt diese Datei nicht heraus. Sag es dem Autor des Pakets.";
    d[ChecksumMismatch] =
        "Die Datei auf dem Server ist nicht die, die das Paket nennt. Sag es dem Autor des Pakets.";
    // Folder, needed, free: with spiel, 2 GB and 1 GB it says "Datenträger von spiel: 2 GB nötig,
    // 1 GB frei". Swapped amounts would still read as good German and mislead the player.
    d[NotEnoughSpace] =
        "Nicht genug freier Platz auf dem Datenträger von %v: %v nötig, %v frei. Schaffe Platz und "
        "versuche es erneut.";
    d[DiskFull] = "Der Datenträger von %v ist voll (%v frei). Schaffe Platz und versuche es erneut.";
    d[NothingChanged] = "Nichts wurde geändert: dein Minecraft-Ordner ist, wie er war.";
    d[NothingChangedForgeNotRun] =
        "Nichts wurde geändert: der Installer von Forge lief nicht, und dein Minecraft-Ordner ist, wie er "
        "war.";
    d[ForgeDidNotFinish] =
        "Der Installer von Forge wurde nicht fertig; er hat vielleicht Dateien in versions und libraries "
        "deines Minecraft-Ordners angelegt. Sonst wurde darin nichts geändert.";
    // Quotes the label in d[Install]; if that label changes, this sentence has to change with it.
    d[InstallTriesAgain] = "Installieren versucht es erneut.";
    d[StartRestored] =
        "Deine letzte Installation wurde unterbrochen; der Minecraft-Ordner wurde wiederhergestellt, wie "
        "er war.";
    d[StartCompleted] =
        "Deine letzte Installation wurde kurz vor ihrem Ende unterbrochen; sie wurde abgeschlossen.";
    // Goes inside numbers, not sentences: one and a half is 1,5 in German and 1.5 in English.
    d[DecimalPoint] = ",";
    d[BytesOf] = "%v von %v";
    d[BytesReceived] = "%v empfangen";
    // The unit of size has to come with the value: "1,5 MB" turns into "1,5 MB/s".
    d[PerSecond] = "%v/s";
    d[SecondsLeft] = "noch etwa %v s";
    d[MinutesLeft] = "noch etwa %v min";
    d[WaitingForData] = "Warte auf Daten: %v (%v s)";
    d[TryingAgain] = "Neuer Versuch: %v";
    // What an installation over an earlier one changes, and putting the last one back.
    d[AlreadyHasPack] = "Dein Minecraft-Ordner hat dieses Paket schon.";
    // Label, colon, number: this form needs no singular or plural, so "hinzugefügt: 1" is as
    // correct as "hinzugefügt: 7".
    d[UpdateSummary] = "Aktualisierung: Dateien geändert: %v, hinzugefügt: %v, entfernt: %v.";
    d[OwnFilesMoved] =
        "Dateien, die du selbst hinzugefügt oder geändert hast und die in eine Sicherung verschoben werden "
        "(%v): %v";
    d[OwnFilesDeleted] =
        "Dateien, die du selbst hinzugefügt oder geändert hast und die gelöscht werden (%v): %v";
    d[AlreadyHadPack] = "Dein Minecraft-Ordner hatte dieses Paket schon: nichts wurde geändert.";
    d[DoneChanges] = "Dateien aktualisiert: %v, hinzugefügt: %v, entfernt: %v.";
    d[BackupMadeIn] = "Was ersetzt oder entfernt wurde (%v), liegt im Sicherungsordner:";
    d[AndMore] = "und %v weitere";
    d[RestoreInstallation] = "Installation vom %v wiederherstellen";
    // Same word as d[Restore] below, where English has two different ones; with separate ids each
    // language can choose.
    d[Restoring] = "Wiederherstellen";
    d[RestoredFrom] =
        "Zurückgelegte Einträge: %v; entfernte Dateien dieser Installation: %v. Aus dem Sicherungsordner:";
    d[ChangedKeptIn] = "Dateien, die du seitdem geändert hast (%v), liegen in einem neuen Sicherungsordner:";
    d[ForgeStays] =
        "Die Forge-Versionen, die diese Installation hinzugefügt hat, bleiben, da der Launcher sie nutzen "
        "kann.";
    d[RestoreWhat] =
        "Wiederherstellen bringt deinen Minecraft-Ordner in den Zustand vor der Installation vom %v, aus "
        "dem Sicherungsordner:";
    d[RestorePutsBack] = "Aus der Sicherung zurückgelegt (%v):";
    d[RestoreTakesAway] = "Entfernt, so wie diese Installation sie geschrieben hat (%v):";
    d[RestoreKeeps] =
        "Seitdem von dir geändert; diese kommen in einen neuen Sicherungsordner und gehen nicht verloren "
        "(%v):";
    // The word before "drückst" has to stay equal to d[Restore], or the player looks for a label
    // that is not there.
    d[RestoreNothingYet] = "Nichts wird geändert, bevor du Wiederherstellen drückst.";
    d[Restore] = "Wiederherstellen";
    d[Back] = "Zurück";
    d[SignatureMismatch] =
        "Die Beschreibung des Pakets passt nicht zu ihrer Signatur. Sag es dem Autor des Pakets; nichts "
        "wurde geändert.";
    d[AllBackups] = "Alle Sicherungen zusammen belegen %v, im Ordner:";
    return d;
}

}  // namespace i18n
