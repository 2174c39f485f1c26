// The settings dialog's texts in Dutch, French, English and German.
#include "uSettingsDlgTexts.h"

#include <fmt/printf.h>

#include "uLanguage.h"

namespace kivo {

namespace {

// One text in its four languages. The pointers refer to string literals, so a row owns nothing and
// the whole table can be a compile-time constant.
struct TTextRow {
    // Not used for the lookup, which goes by position; it is there so that TableInOrder can
    // compare each row with its place.
    TSettingsText Id;
    // The four languages stand in the order in which LangText takes them: Dutch, French, English,
    // German.
    const char* Nl;
    const char* Fr;
    const char* En;
    const char* De;
};

// A new text needs an entry in the enum before txTextCount and a row at the same place here, or
// the build stops. The check looks at the Id alone: a row with a language left out still compiles
// and holds a null pointer there, so fill in all four. Literals that follow each other without a
// comma are joined into one text, which makes a lost or extra comma shift the languages. The
// spaces around the page names are part of the text.
constexpr TTextRow TextTable[] = {
    {txTitle, "KIVO-IO instellingen", "Paramètres KIVO-IO", "KIVO-IO settings",
     "KIVO-IO Einstellungen"},
    {txConsolePage, "  Mengtafel  ", "  Console  ", "  Mixing console  ", "  Mischpult  "},
    {txConsoleLabel, "Mengtafel", "Console", "Console", "Mischpult"},
    {txNoConsole, "Geen", "Aucune", "None", "Keines"},
    {txLiveWireHost, "LiveWire-host", "Hôte LiveWire", "LiveWire host", "LiveWire-Host"},
    {txDhdCore, "DHD-core", "Core DHD", "DHD core", "DHD-Core"},
    {txHostPort, "Poort", "Port", "Port", "Port"},
    {txApply, "Toepassen", "Appliquer", "Apply", "Übernehmen"},
    {txApplyTip, "Bewaren en de mengtafel opnieuw verbinden (nodig om te leren)",
     "Enregistrer et reconnecter la console (nécessaire pour apprendre)",
     "Save and reconnect the console (needed to learn)",
     "Speichern und das Mischpult neu verbinden (nötig zum Lernen)"},
    {txCancel, "Annuleren", "Annuler", "Cancel", "Abbrechen"},
    {txTriggerHint,
     "DHD: de code is de hex-tekst die DHD-Scanner toont (laatste 4 bytes). Een lege "
     "stopcode wordt niet gebruikt. Axia: de pin die laag wordt wanneer de fader opengaat "
     "(Tavo-IO gebruikte pin 4). Airence: gebruik Testscan of Leer; indrukken/openen start "
     "en loslaten/sluiten stopt. Leer: kies eerst type, adres en poort, druk op Toepassen, "
     "klik op Leer en bedien dan de mengtafel.",
     "DHD : le code est le texte hexadécimal affiché par DHD-Scanner (4 derniers octets). "
     "Un code d'arrêt vide n'est pas utilisé. Axia : la broche qui passe à l'état bas quand "
     "le fader s'ouvre (Tavo-IO utilisait la broche 4). Airence : utilisez le test ou "
     "Apprendre ; l'appui/ouverture démarre et le relâchement/fermeture arrête. Apprendre : "
     "choisissez d'abord le type, l'adresse et le port, cliquez sur Appliquer, puis sur "
     "Apprendre et manipulez la console.",
     "DHD: the code is the hex text that DHD-Scanner shows (last 4 bytes). An empty stop "
     "code is not used. Axia: the pin that goes low when the fader opens (Tavo-IO used pin "
     "4). Airence: use Test scan or Learn; press/open starts and release/close stops. "
     "Learn: first choose type, address and port, press Apply, click Learn and then operate "
     "the console.",
     "DHD: der Code ist der Hex-Text, den DHD-Scanner anzeigt (letzte 4 Bytes). Ein leerer "
     "Stoppcode wird nicht verwendet. Axia: der Pin, der beim Öffnen des Faders auf Low "
     "geht (Tavo-IO verwendete Pin 4). Airence: Testscan oder Lernen verwenden; "
     "Drücken/Öffnen startet, Loslassen/Schließen stoppt. Lernen: zuerst Typ, Adresse und "
     "Port wählen, Übernehmen drücken, auf Lernen klicken und dann das Mischpult "
     "bedienen."},
    {txSavedReconnecting, "Bewaard. De mengtafel wordt opnieuw verbonden.",
     "Enregistré. La console est reconnectée.", "Saved. The console is reconnecting.",
     "Gespeichert. Das Mischpult wird neu verbunden."},
    {txNetworkPage, "  Netwerk  ", "  Réseau  ", "  Network  ", "  Netzwerk  "},
    {txListenPort, "Poort voor KIVO-Server en KIVO-Live", "Port pour KIVO-Server et KIVO-Live",
     "Port for KIVO-Server and KIVO-Live", "Port für KIVO-Server und KIVO-Live"},
    {txListenAddress, "Luisteradres (leeg = alle)", "Adresse d'écoute (vide = toutes)",
     "Listen address (empty = all)", "Lauschadresse (leer = alle)"},
    {txAllowedHosts, "Toegestane adressen (leeg = alle)", "Adresses autorisées (vide = toutes)",
     "Allowed addresses (empty = all)", "Erlaubte Adressen (leer = alle)"},
    {txAllowedHostsTip, "IPv4-adressen en bereiken a.b.c.d/n, gescheiden door komma's",
     "Adresses IPv4 et plages a.b.c.d/n, séparées par des virgules",
     "IPv4 addresses and ranges a.b.c.d/n, separated by commas",
     "IPv4-Adressen und Bereiche a.b.c.d/n, durch Kommas getrennt"},
    {txStatusPort, "Poort van de statuspagina (0 = uit)", "Port de la page d'état (0 = désactivée)",
     "Status page port (0 = off)", "Port der Statusseite (0 = aus)"},
    {txStatusReachable, "Bereikbaar vanaf het netwerk", "Accessible depuis le réseau",
     "Reachable from the network", "Vom Netzwerk erreichbar"},
    {txSavedInUse, "Bewaard en in gebruik.", "Enregistré et appliqué.", "Saved and in use.",
     "Gespeichert und übernommen."},

    {txWaiting, "Wacht...", "Attente...", "Waiting...", "Warte..."},
    {txOperateConsole, "Bedien nu de fader of knop op de mengtafel...",
     "Actionnez maintenant le fader ou le bouton de la console...",
     "Now operate the fader or button on the console...",
     "Bedienen Sie jetzt den Fader oder die Taste am Mischpult..."},
    {txConsoleNotConnected,
     "Niet verbonden met deze mengtafel: kies type, adres en poort en druk op Toepassen.",
     "Pas connecté à cette console : choisissez type, adresse et port puis cliquez sur "
     "Appliquer.",
     "Not connected to this console: choose type, address and port and press Apply.",
     "Nicht mit diesem Mischpult verbunden: Typ, Adresse und Port wählen und Übernehmen "
     "drücken."},
    {txAirencePressed, "ingedrukt/open", "enfoncé/ouvert", "pressed/open", "gedrückt/offen"},
    {txAirenceReleased, "los/dicht", "relâché/fermé", "released/closed", "los/geschlossen"},
    {txStopTestScan, "Testscan stoppen", "Arrêter le test", "Stop test scan", "Testscan stoppen"},
    {txStartTestScan, "Testscan starten", "Démarrer le test", "Start test scan",
     "Testscan starten"},
    {txAirenceNotConnected,
     "Airence niet verbonden: kies de Airence, druk op Toepassen en probeer opnieuw.",
     "Airence non connectée : sélectionnez-la, cliquez sur Appliquer et réessayez.",
     "Airence is not connected: select it, press Apply and try again.",
     "Airence nicht verbunden: auswählen, Übernehmen drücken und erneut versuchen."},

    {txLiveNext, "STRAKS LIVE", "BIENTÔT EN DIRECT", "LIVE NEXT", "GLEICH LIVE"},
    {txStopAction, "Stoppen", "Arrêter", "Stop", "Stoppen"},
    {txPauseAction, "Pauzeren", "Pause", "Pause", "Pause"},
    {txStartCode, "Startcode (fader open)", "Code de départ (fader ouvert)",
     "Start code (fader open)", "Startcode (Fader offen)"},
    {txStopCode, "Stopcode (fader dicht)", "Code d'arrêt (fader fermé)", "Stop code (fader closed)",
     "Stoppcode (Fader zu)"},
    {txOnFaderClose, "Bij fader dicht", "Fader fermé", "On fader close", "Bei Fader zu"},
    {txAxiaKind, "Soort", "Type", "Kind", "Art"},
    {txAxiaChannel, "Kanaal", "Canal", "Channel", "Kanal"},
    {txStartPin, "Startpin", "Broche départ", "Start pin", "Start-Pin"},
    {txStopPin, "Stoppin", "Broche arrêt", "Stop pin", "Stopp-Pin"},
    {txArduinoPort, "Poort", "Port", "Port", "Schnittstelle"},
    {txAutoFind, "AutoFind (zelf zoeken)", "AutoFind (recherche auto)",
     "AutoFind (search automatically)", "AutoFind (selbst suchen)"},
    {txFixedAssignment, "Vaste indeling", "Affectation fixe", "Fixed assignment",
     "Feste Zuordnung"},
    {txAirenceControl, "Bediening (1..38)", "Commande (1..38)", "Control (1..38)",
     "Bedienelement (1..38)"},
    {txOnRelease, "Bij loslaten", "Au relâchement", "On release", "Beim Loslassen"},
    {txTestScanInfo, "Toont indrukken/openen en loslaten/sluiten.",
     "Affiche l'appui/ouverture et le relâchement/fermeture.",
     "Shows press/open and release/close events.", "Zeigt Drücken/Öffnen und Loslassen/Schließen."},
    {txLearn, "Leer", "Apprendre", "Learn", "Lernen"},
};

// Row n of the table is text n, and every text has a row.
constexpr bool TableInOrder() {
    // Counts along with the rows and compares each Id with the count. If the rows of
    // txConsoleLabel and txNoConsole were swapped, the row at 2 would carry Id 3 and the answer
    // would be false.
    int row = 0;
    for (const TTextRow& text : TextTable)
        if (text.Id != row++)
            return false;
    // The loop alone would accept a table that ends too early. With the last row forgotten, the
    // count stays one below txTextCount, and this comparison fails.
    return row == txTextCount;
}
// SettingsText uses the enum value directly as an index, so a table out of step would show wrong
// texts or read past its end. This turns such a slip into a build error.
static_assert(TableInOrder(), "the texts table must list every text once, in the enum's order");

// fromStdString reads the bytes as UTF-8, which keeps the accents and umlauts of the formatted
// texts whole. The unnamed namespace keeps this helper apart from the one with the same name in
// the save code.
QString Q(const std::string& AText) {
    return QString::fromStdString(AText);
}

} // namespace

// Makes the choice of language anew at every call and caches nothing. A caption already set on a
// widget is a copy and changes only when its caller asks again and sets it.
QString SettingsText(TSettingsText AText) {
    // txTextCount is a value of the enum but not a text, so it gets the empty string too, like
    // anything outside the table.
    if (AText < 0 || AText >= txTextCount)
        return {};
    // Position equals Id, as checked at compile time, so no search is needed.
    const TTextRow& row = TextTable[AText];
    return QString::fromUtf8(LangText(row.Nl, row.Fr, row.En, row.De));
}

// The format is picked at run time, so the compiler cannot match it with the arguments. Each
// translation must keep its one %d; fmt::sprintf throws on a placeholder that has no argument.
QString PlayerTitle(int AIndex) {
    return Q(fmt::sprintf(LangText("Speler %d", "Lecteur %d", "Player %d", "Player %d"), AIndex));
}

// The number goes in twice, once for the message and once for the player, so each translation
// needs two %d. For 2 the English line reads "START_2  ->  start player 2". The port panel asks
// for 1 to 3.
QString AssignmentLine(int AIndex) {
    return Q(fmt::sprintf(
        LangText("START_%d  ->  speler %d starten", "START_%d  ->  démarrer le lecteur %d",
                 "START_%d  ->  start player %d", "START_%d  ->  Player %d starten"),
        AIndex, AIndex));
}

// Five values are filled in by order of appearance: text, number, number, text, number. A
// translation may word the sentence freely but has to mention them in that same order, because a
// %d that meets a text makes the formatting fail. A literal percent sign would have to be doubled.
QString ArduinoExplanation() {
    const char* text = LangText(
        "AutoFind stuurt bij elke start %s naar COM%d tot en met COM%d, elke poort in een eigen "
        "thread; het bordje dat %s antwoordt, is de juiste en daar stopt het zoeken. Het aftasten "
        "is poort per poort in het logboek te volgen. De schets stuurt daarna START_1, START_2 of "
        "START_3 op %d baud. Stoppen, pauzeren en STRAKS LIVE lopen niet over deze koppeling.",
        "À chaque démarrage, AutoFind envoie %s de COM%d à COM%d, chaque port dans son propre "
        "thread ; la carte qui répond %s est la bonne et la recherche s'arrête. Le balayage est "
        "visible port par port dans le journal. Le sketch envoie ensuite START_1, START_2 ou "
        "START_3 à %d bauds. L'arrêt, la pause et BIENTÔT EN DIRECT ne passent pas par cette "
        "liaison.",
        "At every start AutoFind sends %s to COM%d through COM%d, each port in its own thread; the "
        "board that answers %s is the right one and the search stops there. The scan can be "
        "followed port by port in the log. The sketch then sends START_1, START_2 or START_3 at %d "
        "baud. Stop, pause and LIVE NEXT do not run over this link.",
        "Bei jedem Start sendet AutoFind %s an COM%d bis COM%d, jede Schnittstelle in einem "
        "eigenen "
        "Thread; die Platine, die %s antwortet, ist die richtige und die Suche endet dort. Das "
        "Abtasten ist Schnittstelle für Schnittstelle im Protokoll zu verfolgen. Der Sketch sendet "
        "danach START_1, START_2 oder START_3 mit %d Baud. Stopp, Pause und GLEICH LIVE laufen "
        "nicht über diese Verbindung.");
    // In English this gives "sends PING to COM1 through COM16", then "answers PONG" in meaning and
    // "at 9600 baud". The values are written out here and not read from the Arduino code, so a
    // change of range, words or speed there has to be repeated here.
    return Q(fmt::sprintf(text, "PING", 1, 16, "PONG", 9600));
}

// The code is an argument and not part of the format, so it appears exactly as passed in, even
// with a percent sign in it.
QString LearnedDhdText(const std::string& ACode) {
    return Q(
        fmt::sprintf(LangText("Geleerd: %s", "Appris : %s", "Learned: %s", "Gelernt: %s"), ACode));
}

// Kind, channel and pin are filled in by order, so every translation keeps %s, %d, %d. "GPO", 3
// and 4 give "Learned: GPO 3 pin 4" in English.
QString LearnedAxiaText(const std::string& AKind, int32_t AChannel, int32_t APin) {
    return Q(fmt::sprintf(LangText("Geleerd: %s %d pin %d", "Appris : %s %d broche %d",
                                   "Learned: %s %d pin %d", "Gelernt: %s %d Pin %d"),
                          AKind, AChannel, APin));
}

// The number comes first and then the name, which is shown as the caller passes it and not
// translated here.
QString LearnedAirenceText(int32_t AControl, const std::string& AName) {
    return Q(fmt::sprintf(
        LangText("Geleerd: %d - %s", "Appris : %d - %s", "Learned: %d - %s", "Gelernt: %d - %s"),
        AControl, AName));
}

// CheckNetwork wraps the result in SaveErrorText, so the user reads "Settings not saved: Invalid
// listen address: abc". It therefore has to read well as the second half of a sentence. An empty
// address does not get here, as CheckNetwork accepts it.
QString BadListenAddressText(const QString& AAddress) {
    return Q(fmt::sprintf(LangText("Ongeldig luisteradres: %s", "Adresse d'écoute non valide : %s",
                                   "Invalid listen address: %s", "Ungültige Lauschadresse: %s"),
                          AAddress.toStdString()));
}

// Serves both a refused network page and a failed write of the file. The reason is put in
// unchanged, so its language is up to whoever made it; SaveFile shows the same result in the
// dialog and in the message box.
QString SaveErrorText(const std::string& AError) {
    return Q(
        fmt::sprintf(LangText("Instellingen niet bewaard: %s", "Paramètres non enregistrés : %s",
                              "Settings not saved: %s", "Einstellungen nicht gespeichert: %s"),
                     AError));
}

// Returns two paragraphs as UTF-8 in a std::string, unlike the QString functions above, so a
// caller that shows it in a widget has to convert it. An empty AComputer leaves a bare pair of
// brackets in the first paragraph.
std::string NetworkText(const std::string& AComputer) {
    // Each translation has one %s, for the computer.
    const char* first = LangText(
        "Stel in KIVO-Server en KIVO-Live (Instellingen > Algemeen) als KIVO-IO-adres de naam of "
        "het IP-adres van deze computer in (%s) en dezelfde poort. Draaien de programma's op "
        "dezelfde computer, gebruik dan 127.0.0.1.",
        "Dans KIVO-Server et KIVO-Live (Paramètres > Général), indiquez comme adresse KIVO-IO le "
        "nom ou l'adresse IP de cet ordinateur (%s) et le même port. Si les programmes tournent "
        "sur le même ordinateur, utilisez 127.0.0.1.",
        "In KIVO-Server and KIVO-Live (Settings > General), enter the name or IP address of this "
        "computer (%s) as the KIVO-IO address, with the same port. If the programs run on the same "
        "computer, use 127.0.0.1.",
        "Tragen Sie in KIVO-Server und KIVO-Live (Einstellungen > Allgemein) als KIVO-IO-Adresse "
        "den Namen oder die IP-Adresse dieses Computers (%s) und denselben Port ein. Laufen die "
        "Programme auf demselben Computer, verwenden Sie 127.0.0.1.");
    // This paragraph takes no value, yet it passes through the same formatting as the first: a
    // percent sign added here would be read as a placeholder.
    const char* second = LangText(
        "Alle communicatie loopt via TCP-sockets: KIVO-IO is de centrale, KIVO-Server en KIVO-Live "
        "verbinden ermee en verbinden vanzelf opnieuw wanneer KIVO-IO later start.",
        "Toute la communication passe par des sockets TCP : KIVO-IO est la centrale, KIVO-Server "
        "et KIVO-Live s'y connectent et se reconnectent automatiquement.",
        "All communication uses TCP sockets: KIVO-IO is the hub, KIVO-Server and KIVO-Live connect "
        "to it and reconnect automatically when KIVO-IO starts later.",
        "Die gesamte Kommunikation läuft über TCP-Sockets: KIVO-IO ist die Zentrale, KIVO-Server "
        "und KIVO-Live verbinden sich damit und verbinden sich automatisch neu.");
    // Joining comes before formatting, so both paragraphs form one format string. The std::string
    // around the first is needed because two plain character pointers cannot be added. The double
    // line break leaves an empty line between the paragraphs.
    return fmt::sprintf(std::string(first) + "\r\n\r\n" + second, AComputer);
}

} // namespace kivo
