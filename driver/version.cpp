/*
 * Holds the version as fixed texts and numbers and prints them, with the credits, as a German
 * report. The banner text and the stored tag share one array, so they cannot differ.
 */
#include "driver/version.h"

#include "host/output.h"

namespace {

// A macro, since only literals join at compile time: the tag's prefix and this text become one
// array.
#define BRIX_VERSION_TEXT "brix 5.3.55-PPC+PowerUP (16.3.00) von den brix-Entwicklern"

// The version tag, one stored string that the AmigaOS Version command finds in the
// executable; "used" keeps it even where nothing else would read it.
[[gnu::used]] const char VersionTag[] = "$VER: " BRIX_VERSION_TEXT;

// Nothing derives these values from BRIX_VERSION_TEXT; a new version or date must be entered in
// both places.
constexpr int VersionNumber = 5;
constexpr int Revision = 3;
constexpr int Build = 55;
constexpr const char* BuildDate = "16.3.00";
constexpr const char* BuildTime = "6:22:35";
constexpr const char* ProcessorText = "PPC";
constexpr const char* FloatingPointText = "PowerUP";
constexpr const char* ShortVersion = "V5.3.55";

// The texts are ISO-8859-1: "\xFC" is "ü", "\xE4" "ä", "\xF6" "ö", "\xDF" "ß".
constexpr const char* ProductBanner = "brix - Belegung der Verzeichnisse und Bretter der Mailbox";

// A literal ends after an escape because a hex escape takes every hex digit that follows:
// "\xDCbersetzer" would read the "b" and "e" too. Only a comma ends an entry.
constexpr const char* CreditLines[] = {
    "Erstellt mit einem C++20-\xDC"
    "bersetzer und seinem Binder,\n",
    "gepr\xFC"
    "ft mit einer Sammlung von Einheits- und Gesamttests,\n",
    "gebaut auf dem Entwicklungsrechner des Projekts,\n",
    "f\xFC"
    "r AmigaOS ab Version 3.0 mit dos.library ab Version 36,\n",
    "f\xFC"
    "r den PowerUp-Kern auf PowerPC-Beschleunigerkarten,\n",
    "und f\xFC"
    "r Linux mit der Plattformschicht des Projekts.\n",
    "Zahlen und Texte der Bretter liefert tarvo.library ab Version 19.\n",
    "Die Board-Listen liegen in QX_Sys:, die Bretter in QX_Brt:.\n",
    "Ger\xE4"
    "te und Zuweisungen stehen in der Ger\xE4"
    "tetabelle.\n",
    "Gez\xE4"
    "hlt werden Dateien, Verzeichnisse und Bl\xF6"
    "cke,\n",
    "mit Kopf- und Erweiterungsbl\xF6"
    "cken jeder Datei.\n",
    "Ctrl-C bricht einen Lauf jederzeit ab.\n",
    "Dank an alle Sysops, die brix t\xE4"
    "glich benutzen.\n",
};

}  // namespace

// Skips the six characters of "$VER: "; another prefix length needs another offset.
const char* const VersionText = VersionTag + 6;
// Skips the "V", leaving "5.3.55".
const char* const VersionNumberText = ShortVersion + 1;

void WriteVersionReport() {
  Printf("\nVersionsinformation\t\t(Hilfe mit -?)\n\n%s\n\n", ProductBanner);
  Printf(" Version$: %s\n", VersionText);
  Printf("Bedeutung: Version %d, Revision %d und Build %d\n", VersionNumber, Revision, Build);
  Printf(" Erstellt: %s um %s Uhr\n", BuildDate, BuildTime);
  Printf(
      "Vers.info: Compiled f\xFC"
      "r CPU=%s, FPU=%s! Version (kurz): %s\n",
      ProcessorText, FloatingPointText, ShortVersion);
  // Each credit line brings its own newline.
  for (const char* line : CreditLines) PutStr(line);
}
