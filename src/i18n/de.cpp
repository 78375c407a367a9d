#include "i18n/main.h"

namespace i18n {

dict germanDict() {
    dict d;
    d.reserve(48);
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
    d[KeptIn] =
        "Dein Minecraft-Ordner konnte nicht wiederhergestellt werden; was daraus entfernt wurde, liegt in";
    d[RetryIn] = "(erneuter Versuch %v von %v in %v s)";
    d[AlreadyRunning] = "Der Installer läuft bereits.";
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
    d[InstallAsUsual] = "Du kannst wie gewohnt installieren.";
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
    d[WholeGameFolder] = "der ganze Minecraft-Ordner";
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
    d[AlreadyHasPack] = "Dein Minecraft-Ordner hat dieses Paket schon.";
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
    d[Restoring] = "Wiederherstellen";
    d[RestoredFrom] =
        "Zurückgelegte Einträge: %v; entfernte Dateien dieser Installation: %v. Aus dem Sicherungsordner:";
    d[ChangedKeptIn] = "Dateien, die du seitdem geändert hast (%v), liegen in einem neuen Sicherungsordner:";
    d[ForgeStays] =
        "Die Forge-Versionen, die diese Installation hinzugefügt hat, bleiben, da der Launcher sie nutzen "
        "kann.";
    return d;
}

}  // namespace i18n
