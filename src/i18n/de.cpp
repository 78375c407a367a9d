#include "i18n/main.h"

namespace i18n {

dict germanDict() {
    dict d;
    d.reserve(23);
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
    return d;
}

}  // namespace i18n
