#include "i18n/main.h"

namespace i18n {

dict germanDict() {
    dict d;
    d.reserve(16);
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
    return d;
}

}  // namespace i18n
