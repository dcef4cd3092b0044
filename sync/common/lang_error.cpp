// The texts that report a failure to load the language libraries, built
// in because no library may be there to hold them. One table per language,
// each in its own ANSI code page, indexed by the result code of lang_init;
// %1 names the library file.

#include <cstring>
#include <string>

#include "lang.h"
#include "msg_format.h"

namespace {

struct a_failure_table {
    char code[3];
    const char* text[7];
};

// Result codes 0 and 6, 3 and 5 share their texts; 2 (ready) has none.
#define FAILURE_TABLE(code, load, version, missing, sqllocale) \
    {code, {load, version, "", missing, sqllocale, missing, load}}

const a_failure_table kTables[] = {
    // en (code page 1252)
    FAILURE_TABLE("en",
                  "An error occurred loading the language resource file (%1).",
                  "Language resource file (%1) version mismatch.",
                  "Cannot find the language resource file (%1).",
                  "An error occurred parsing the SQLLOCALE environment variable."),
    // de (code page 1252)
    FAILURE_TABLE("de",
                  "Beim Laden der Sprachressourcendatei (%1) ist ein Fehler aufgetreten.",
                  "Die Version der Sprachressourcendatei (%1) passt nicht.",
                  "Die Sprachressourcendatei (%1) wurde nicht gefunden.",
                  "Beim Auswerten der Umgebungsvariablen SQLLOCALE ist ein Fehler aufgetreten."),
    // fr (code page 1252)
    FAILURE_TABLE("fr",
                  "Une erreur s'est produite lors du chargement du fichier de ressources linguistiques (%1).",
                  "La version du fichier de ressources linguistiques (%1) ne correspond pas.",
                  "Le fichier de ressources linguistiques (%1) est introuvable.",
                  "Une erreur s'est produite lors de l'analyse de la variable d'environnement SQLLOCALE."),
    // ja (code page 932)
    FAILURE_TABLE("ja",
                  "\x8c\xbe\x8c\xea\x83\x8a\x83\\\x81[\x83X \x83t\x83@\x83" "C\x83\x8b (%1) \x82\xcc\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x92\x86\x82\xc9\x83G\x83\x89\x81[\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81" "B",
                  "\x8c\xbe\x8c\xea\x83\x8a\x83\\\x81[\x83X \x83t\x83@\x83" "C\x83\x8b (%1) \x82\xcc\x83o\x81[\x83W\x83\x87\x83\x93\x82\xaa\x88\xea\x92v\x82\xb5\x82\xdc\x82\xb9\x82\xf1\x81" "B",
                  "\x8c\xbe\x8c\xea\x83\x8a\x83\\\x81[\x83X \x83t\x83@\x83" "C\x83\x8b (%1) \x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81" "B",
                  "\x8a\xc2\x8b\xab\x95\xcf\x90\x94 SQLLOCALE \x82\xcc\x89\xf0\x90\xcd\x92\x86\x82\xc9\x83G\x83\x89\x81[\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81" "B"),
    // es (code page 1252)
    FAILURE_TABLE("es",
                  "Se produjo un error al cargar el archivo de recursos de idioma (%1).",
                  "La versi\xf3n del archivo de recursos de idioma (%1) no coincide.",
                  "No se encuentra el archivo de recursos de idioma (%1).",
                  "Se produjo un error al analizar la variable de entorno SQLLOCALE."),
    // it (code page 1252)
    FAILURE_TABLE("it",
                  "Si \xe8 verificato un errore durante il caricamento del file di risorse della lingua (%1).",
                  "La versione del file di risorse della lingua (%1) non corrisponde.",
                  "Impossibile trovare il file di risorse della lingua (%1).",
                  "Si \xe8 verificato un errore durante l'analisi della variabile d'ambiente SQLLOCALE."),
    // ko (code page 949)
    FAILURE_TABLE("ko",
                  "\xbe\xf0\xbe\xee \xb8\xae\xbc\xd2\xbd\xba \xc6\xc4\xc0\xcf(%1)\xc0\xbb \xb7\xce\xb5\xe5\xc7\xcf\xb4\xc2 \xc1\xdf \xbf\xc0\xb7\xf9\xb0\xa1 \xb9\xdf\xbb\xfd\xc7\xdf\xbd\xc0\xb4\xcf\xb4\xd9.",
                  "\xbe\xf0\xbe\xee \xb8\xae\xbc\xd2\xbd\xba \xc6\xc4\xc0\xcf(%1)\xc0\xc7 \xb9\xf6\xc0\xfc\xc0\xcc \xc0\xcf\xc4\xa1\xc7\xcf\xc1\xf6 \xbe\xca\xbd\xc0\xb4\xcf\xb4\xd9.",
                  "\xbe\xf0\xbe\xee \xb8\xae\xbc\xd2\xbd\xba \xc6\xc4\xc0\xcf(%1)\xc0\xbb \xc3\xa3\xc0\xbb \xbc\xf6 \xbe\xf8\xbd\xc0\xb4\xcf\xb4\xd9.",
                  "SQLLOCALE \xc8\xaf\xb0\xe6 \xba\xaf\xbc\xf6\xb8\xa6 \xb1\xb8\xb9\xae \xba\xd0\xbc\xae\xc7\xcf\xb4\xc2 \xc1\xdf \xbf\xc0\xb7\xf9\xb0\xa1 \xb9\xdf\xbb\xfd\xc7\xdf\xbd\xc0\xb4\xcf\xb4\xd9."),
    // pl (code page 1250)
    FAILURE_TABLE("pl",
                  "Wyst\xb9pi\xb3 b\xb3\xb9" "d podczas \xb3" "adowania pliku zasob\xf3w j\xeazykowych (%1).",
                  "Niezgodna wersja pliku zasob\xf3w j\xeazykowych (%1).",
                  "Nie mo\xbfna znale\x9f\xe6 pliku zasob\xf3w j\xeazykowych (%1).",
                  "Wyst\xb9pi\xb3 b\xb3\xb9" "d podczas analizy zmiennej \x9crodowiskowej SQLLOCALE."),
    // pt (code page 1252)
    FAILURE_TABLE("pt",
                  "Ocorreu um erro ao carregar o arquivo de recursos de idioma (%1).",
                  "A vers\xe3o do arquivo de recursos de idioma (%1) n\xe3o corresponde.",
                  "N\xe3o foi poss\xedvel encontrar o arquivo de recursos de idioma (%1).",
                  "Ocorreu um erro ao analisar a vari\xe1vel de ambiente SQLLOCALE."),
    // tw (code page 950)
    FAILURE_TABLE("tw",
                  "\xb8\xfc\xa4J\xbby\xa8\xa5\xb8\xea\xb7\xbd\xc0\xc9 (%1) \xae\xc9\xb5o\xa5\xcd\xbf\xf9\xbb~\xa1" "C",
                  "\xbby\xa8\xa5\xb8\xea\xb7\xbd\xc0\xc9 (%1) \xaa\xba\xaa\xa9\xa5\xbb\xa4\xa3\xb2\xc5\xa1" "C",
                  "\xa7\xe4\xa4\xa3\xa8\xec\xbby\xa8\xa5\xb8\xea\xb7\xbd\xc0\xc9 (%1)\xa1" "C",
                  "\xad\xe5\xaaR SQLLOCALE \xc0\xf4\xb9\xd2\xc5\xdc\xbc\xc6\xae\xc9\xb5o\xa5\xcd\xbf\xf9\xbb~\xa1" "C"),
    // zh (code page 936)
    FAILURE_TABLE("zh",
                  "\xbc\xd3\xd4\xd8\xd3\xef\xd1\xd4\xd7\xca\xd4\xb4\xce\xc4\xbc\xfe (%1) \xca\xb1\xb3\xf6\xb4\xed\xa1\xa3",
                  "\xd3\xef\xd1\xd4\xd7\xca\xd4\xb4\xce\xc4\xbc\xfe (%1) \xb0\xe6\xb1\xbe\xb2\xbb\xc6\xa5\xc5\xe4\xa1\xa3",
                  "\xd5\xd2\xb2\xbb\xb5\xbd\xd3\xef\xd1\xd4\xd7\xca\xd4\xb4\xce\xc4\xbc\xfe (%1)\xa1\xa3",
                  "\xb7\xd6\xce\xf6 SQLLOCALE \xbb\xb7\xbe\xb3\xb1\xe4\xc1\xbf\xca\xb1\xb3\xf6\xb4\xed\xa1\xa3"),
};

#undef FAILURE_TABLE

const a_failure_table* table_for(const char* code) {
    for (const auto& t : kTables)
        if (strcmp(t.code, code) == 0) return &t;
    return nullptr;
}

// The library file that %1 names for a result code.
std::string library_name(int code, bool english) {
    std::string name;
    switch (code) {
    case LANG_LOAD_ERROR:
    case LANG_VERSION_MISMATCH:
    case LANG_NOT_FOUND: name = english ? "tnmgen.dll" : "tnmg??.dll, tnmgen.dll"; break;
    case LANG_SECONDARY_NOT_FOUND:
    case LANG_SECONDARY_LOAD_ERROR: name = english ? "tnmgen_zq.dll" : "tnmg??_zq.dll, tnmgen_zq.dll"; break;
    default: break;
    }
    return name;
}

} // namespace

const char* lang_error_text(int code) {
    static char text[512];
    text[0] = 0;
    if (code < 0 || code > LANG_SECONDARY_LOAD_ERROR || code == LANG_READY) return text;
    const char* chosen = lang_chosen_code();
    const a_failure_table* english = table_for("en");
    const a_failure_table* table = chosen[0] ? table_for(chosen) : nullptr;
    if (!table) {
        table = english;
        chosen = "en";
    }
    std::string name = library_name(code, table == english);
    uint32_t n = msg_sformat(text, sizeof text, table->text[code], name.c_str());
    if (table != english && n + 2 < sizeof text) {
        strcpy(text + n, "\r\n");
        n += 2;
        msg_sformat(text + n, uint32_t(sizeof text - n), english->text[code], name.c_str());
    }
    // The library names carry "??" for the chosen language's code.
    for (char* p = strstr(text, "??"); p; p = strstr(p + 2, "??")) {
        p[0] = chosen[0];
        p[1] = chosen[1];
    }
    return text;
}
