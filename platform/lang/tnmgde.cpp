// The German message library, code page 1252. It holds only part of the
// texts: any other id is shown in English with "de: " in front.
#include "console_dialog.h"
#include "w32/resource.h"

TW_CONSOLE_DIALOG("Schlie\xdf" "en")

W32_RESOURCES_BEGIN
W32_STRING(5000, "72")
W32_STRING(8643, "charset=cp1252;language=german")
W32_STRING(9019, "dd.mm. hh:nn:ss ")

W32_STRING(9425, " Version")
W32_STRING(9408, " ")
W32_STRING(9434, "Telmora Server-Stopp, Version")
W32_STRING(9435, "Telmora Benutzerverwaltung, Version")
W32_STRING(5002, "Copyright (C) Varnholt. Alle Rechte vorbehalten.")
W32_STRING(5003, "Gleicht entfernte Datenbanken mit einer konsolidierten Datenbank ab.")
W32_STRING(9717, "Telmora Synchronisationsserver")
W32_STRING(9018, "Telmora Synchronisationsserver Hilfe")
W32_STRING(9433, "Telmora Synchronisationsclient")

W32_STRING(7915, "Ung\xfc" "ltige Option oder ung\xfc" "ltiger Wert: %1")
W32_STRING(8100, "Aufruf: %1 [Optionen]\\n")

W32_STRING(8045, "Die Protokolldatei %1 wurde in %2 umbenannt; eine neue Protokolldatei beginnt.")
W32_STRING(8046, "(Eine Meldung ohne Text wurde ausgegeben.)")
W32_STRING(5648, "Bitte best\xe4tigen")

W32_STRING(8589, "j")
W32_STRING(8590, "ja")
W32_STRING(8591, "n")
W32_STRING(8592, "nein")
W32_STRING(8593, " (ja/nein)? ")
W32_STRING(8594, "a")
W32_STRING(8595, "alle")

W32_STRING(6889, "Dienst %1 wird gestartet.")
W32_STRING(6892, "Dienst %1 wurde gestartet.")
W32_STRING(6864, "Dienst %1 wurde beendet.")
W32_STRING(9057, "Wird beendet.")
W32_STRING(8129, "Arbeitsthread %1!d! konnte nicht gestartet werden.")
W32_STRING(5039, "Fehlerklasse %1!d!")
// The console dialog of the window programs.
W32_DIALOG_RESOURCE(800, console_dialog)
W32_RESOURCES_END
