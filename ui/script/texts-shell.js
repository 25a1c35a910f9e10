// The page's text tables in German and English: the frame, the first-start language choice,
// the quick guide and the Discogs notices. Other screens add their texts to these two maps.
const DISCOGS_START = '<a href="https://www.discogs.com/" target="_blank" rel="noopener">';
const DISCOGS_ENTWICKLER = '<a href="https://www.discogs.com/settings/developers" target="_blank" rel="noopener">';
const DISCOGS_MARKE_EN = "This application uses Discogs’ API but is not affiliated with, sponsored or endorsed by Discogs. “Discogs” is a trademark of Zink Media, LLC.";

const TEXTE = {
  de: {
    suche_ph: "Sammlung durchsuchen …",
    suche_leeren: "Suche leeren",
    neue_platte: "Neue Platte",
    ab_tt: "Sammlung mit Discogs abgleichen",
    scan_tt: "Platten mit dem Barcode-Scanner erfassen",
    stat_tt: "Auswertung und Inventarliste",
    hilfe_tt: "Kurzanleitung (F1)",
    theme_tt: "Zwischen hell und dunkel wechseln",
    einstellungen_tt: "Einstellungen",
    abbrechen: "Abbrechen",
    schliessen: "Schließen",
    speichern: "Speichern",
    e_speichern: "Speichern",

    sprachwahl_titel: "Willkommen bei Korvanta",
    sprachwahl_text: "In welcher Sprache soll Korvanta erscheinen? Du kannst das später jederzeit in den Einstellungen ändern.",
    sprachwahl_weiter: "Weiter",
    m_start_fehler: "Start fehlgeschlagen: {fehler}",
    m_datenbank_fehler: "Die Datenbank konnte nicht gelesen werden. Änderungen werden nicht gespeichert, bis sie wieder lesbar ist.",
    datenbank_wiederherstellen: "Aus einem Backup wiederherstellen …",
    version: "Version",

    d_marke_titel: "Hinweis zu Discogs",
    d_marke: "Diese Anwendung nutzt die API von Discogs, steht aber in keiner Verbindung zu Discogs und wird von Discogs weder gesponsert noch empfohlen. „Discogs“ ist eine Marke der Zink Media, LLC.",
    d_marke_en: DISCOGS_MARKE_EN,
    d_quelle: "Daten von " + DISCOGS_START + "Discogs</a>.",

    h_titel: "Kurzanleitung",
    h_alles_klar: "Alles klar",

    h_aufnehmen: "Platten erfassen",
    h_aufnehmen_p1: "Eine neue Platte legst du mit <b>+ Neue Platte</b> oben rechts an – oder einfach mit der Taste <b>N</b>. Für die Angaben gibt es zwei Wege:",
    h_aufnehmen_li1: "<b>Von Hand:</b> Künstler, Album und alles Weitere selbst eintragen. Regale und Fächer, die es schon gibt, werden beim Tippen vorgeschlagen.",
    h_aufnehmen_li2: "<b>Mit Discogs:</b> Künstler oder Album eingeben, im Dialog die Discogs-Suche starten und die passende Pressung anklicken. Label, Jahr, Format, Genre, Tracklist und Cover werden übernommen.",
    h_aufnehmen_p2: "Pflicht ist nur eines: Künstler <i>oder</i> Album. Alles andere lässt sich jederzeit ergänzen – ein Klick auf die Kachel oder die Tabellenzeile öffnet die Platte wieder. Wer einen ganzen Stapel erfasst, lässt mit dem Schalter für mehrere Platten den Dialog offen: Regal und Fach bleiben stehen, die Position zählt weiter.",

    h_standort: "Standort: Regal, Fach, Position",
    h_standort_p: "Damit jede Platte schnell wiedergefunden ist, hat sie einen Standort aus <b>Regal</b>, <b>Fach</b> und <b>Position</b>. Schon benutzte Regale und Fächer werden beim Tippen vorgeschlagen, so bleibt die Schreibweise einheitlich. Mit der Sortierung <b>Regal / Fach</b> wird die Liste nach Regalen gruppiert – genau so, wie die Platten tatsächlich stehen.",

    h_wert: "Was die Sammlung wert ist",
    h_wert_p1: "Im Platten-Dialog fragt der Knopf für den Marktpreis bei Discogs den günstigsten aktuellen Angebotspreis und die Zahl der Angebote ab; das Datum der Abfrage wird mitgespeichert. Einen Preis kannst du natürlich auch selbst eintragen.",
    h_wert_p2: "Rechts in der Werkzeugleiste steht neben der Anzahl der Platten die Summe ihrer Verkaufspreise – immer für die gerade angezeigten Platten, also auch für ein einzelnes gefiltertes Regal.",

    h_discogs: "Discogs-Zugang einrichten",
    h_discogs_p1: "Für die Suche, die Marktpreise und den Abgleich braucht Korvanta einen persönlichen Zugangsschlüssel (Token) von Discogs. Konto und Schlüssel sind kostenlos und in zwei Minuten eingerichtet:",
    h_discogs_li1: "Bei " + DISCOGS_START + "Discogs</a> ein kostenloses Konto anlegen oder sich anmelden.",
    h_discogs_li2: "Die Seite " + DISCOGS_ENTWICKLER + "Einstellungen → Developers</a> öffnen.",
    h_discogs_li3: "Auf <b>Generate token</b> klicken und den angezeigten Text kopieren.",
    h_discogs_li4: "Den Text in Korvanta unter <b>⚙ Einstellungen</b> einfügen und speichern – oder direkt in das Fenster, das bei der ersten Discogs-Suche erscheint.",
    h_discogs_p2: "Der Schlüssel wird nur auf diesem Rechner gespeichert, geschützt für dein Benutzerkonto, und nur an Discogs geschickt. Alle Abfragen laufen unter deinem eigenen Discogs-Konto; einen Korvanta-Server dazwischen gibt es nicht.",

    h_abgleich: "Discogs-Sammlung übernehmen",
    h_abgleich_p1: "Wer seine Platten schon bei Discogs pflegt, holt sie mit dem Abgleich-Knopf im Kopf der Seite in einem Rutsch herüber – mit Cover, Zustand, Bewertung, Tracklist und aktuellem Marktpreis. Platten, die schon erfasst sind, werden über die Release-Nummer verknüpft statt doppelt angelegt, und beim nächsten Mal kommt nur hinzu, was neu ist.",
    h_abgleich_p2: "Auf Wunsch gleicht Korvanta im Hintergrund jede Minute ab, solange das Programm offen ist. <b>Nur Marktpreise auffrischen</b> fragt die Preise der ganzen Sammlung neu ab, die ältesten zuerst.",

    h_scan: "Mit dem Barcode-Scanner erfassen",
    h_scan_p1: "Ganze Stapel sind mit einem USB-Barcode-Scanner schnell erfasst: das Barcode-Symbol im Kopf anklicken, oben einmal Regal, Fach und Zustand festlegen und dann einen Code nach dem anderen scannen. Jeder Code wird bei Discogs nachgeschlagen und als Platte mit Cover und Marktpreis angelegt.",
    h_scan_p2: "Der Scanner braucht keinen Treiber, er tippt wie eine Tastatur. Die Liste im Dialog zeigt zu jedem Code das Ergebnis; was schon in der Sammlung steht, wird markiert und nicht ein zweites Mal angelegt.",

    h_verleih: "Platten verleihen",
    h_verleih_p1: "Geht eine Platte auf Reisen, trägst du im Platten-Dialog unter <b>Verleih</b> ein, wer sie hat, und auf Wunsch, bis wann sie zurück sein soll. Früher eingetragene Namen werden vorgeschlagen, das heutige Datum setzt ein Klick.",
    h_verleih_p2: "Verliehene Platten tragen auf ihrer Kachel ein ↗, überfällige erscheinen rot. Der Filter <b>verliehen</b> zeigt auf einen Blick, was gerade unterwegs ist, und die Auswertung listet alle Leihgaben auf.",

    h_auswertung: "Auswertung und Inventarliste",
    h_auswertung_p1: "Das Balkensymbol im Kopf öffnet die Auswertung: Umfang und Wert der Sammlung, die Verteilung nach Jahrzehnten, Genres, Labels, Zuständen und Regalen, die wertvollsten Platten und alles, was verliehen ist – für die ganze Sammlung oder nur für die gerade angezeigten Platten.",
    h_auswertung_p2: "<b>Inventarliste als PDF …</b> erstellt eine druckfertige Liste, etwa für die Hausratversicherung. Sie wird im Ordner <b>Listen</b> neben deinen Daten abgelegt.",

    h_suchen: "Suchen, filtern, sortieren",
    h_suchen_li1: "Das <b>Suchfeld</b> oben durchsucht alle Angaben jeder Platte, auch Tracklist und Notizen. Mit der Taste <b>/</b> bist du sofort darin.",
    h_suchen_li2: "Die <b>Filter</b> in der Werkzeugleiste grenzen nach Regal, Genre, Bewertung und mehr ein; welche dort stehen, legst du über <b>⚙ Filter</b> fest. Daneben wählst du die Sortierung.",
    h_suchen_li3: "Ganz rechts wechselst du zwischen <b>Kacheln</b> mit Covern und einer kompakten <b>Tabelle</b>. In der Tabelle sortiert ein Klick auf eine Spaltenüberschrift, ein zweiter Klick dreht die Reihenfolge um.",

    h_daten: "Wo deine Daten liegen",
    h_daten_p: "Alles liegt im Programmordner – oder, wenn dort nicht geschrieben werden darf, im Ordner <b>Korvanta</b> unter <b>Dokumente</b>: die Sammlung im Unterordner <b>Data</b>, die Cover in <b>Photos</b>, die Sicherungen in <b>Backups</b> und die Inventarlisten in <b>Listen</b>.",
    h_daten_li1: "Bei jedem Start sichert Korvanta die Sammlung automatisch und bewahrt die neuesten Backups auf. Unter <b>⚙ Einstellungen</b> legst du jederzeit selbst ein Backup an und bestimmst auf Wunsch einen zweiten Ablageort, etwa einen USB-Stick.",
    h_daten_li2: "Dort spielst du ein Backup auch wieder zurück. Vorher wird der aktuelle Stand noch einmal gesichert, damit nichts verloren geht.",

    h_tastatur: "Tastatur",
    h_t_neu: "Neue Platte anlegen",
    h_t_suche: "Ins Suchfeld springen",
    h_t_hilfe: "Diese Kurzanleitung öffnen",
    h_t_master: "Herstellerbereich in den Einstellungen zeigen",
    h_t_esc: "Den obersten Dialog schließen",

    h_wissen: "Gut zu wissen",
    h_wissen_li1: "Korvanta läuft vollständig auf deinem Rechner. Ins Internet geht es nur, wenn du Discogs nutzt oder ein Cover lädst.",
    h_wissen_li2: "Der ganze Ordner lässt sich verschieben oder auf einen neuen Rechner kopieren – Sammlung, Cover und Einstellungen ziehen mit. Nur den Discogs-Schlüssel trägst du dort einmal neu ein.",
    h_wissen_li3: "Zum Beenden schließt du einfach das Fenster. Gespeichert ist bereits alles.",
  },

  en: {
    suche_ph: "Search the collection …",
    suche_leeren: "Clear search",
    neue_platte: "New record",
    ab_tt: "Sync with your Discogs collection",
    scan_tt: "Add records with a barcode scanner",
    stat_tt: "Report and inventory list",
    hilfe_tt: "Quick guide (F1)",
    theme_tt: "Switch between light and dark",
    einstellungen_tt: "Settings",
    abbrechen: "Cancel",
    schliessen: "Close",
    speichern: "Save",
    e_speichern: "Save",

    sprachwahl_titel: "Welcome to Korvanta",
    sprachwahl_text: "Which language would you like Korvanta to use? You can change it at any time later in the settings.",
    sprachwahl_weiter: "Continue",
    m_start_fehler: "Could not start: {fehler}",
    m_datenbank_fehler: "The database could not be read. Changes are not saved until it can be read again.",
    datenbank_wiederherstellen: "Restore from a backup …",
    version: "Version",

    d_marke_titel: "About Discogs",
    d_marke: DISCOGS_MARKE_EN,
    d_marke_en: "",
    d_quelle: "Data provided by " + DISCOGS_START + "Discogs</a>.",

    h_titel: "Quick guide",
    h_alles_klar: "Got it",

    h_aufnehmen: "Adding records",
    h_aufnehmen_p1: "Add a new record with <b>+ New record</b> at the top right – or simply press <b>N</b>. There are two ways to fill it in:",
    h_aufnehmen_li1: "<b>By hand:</b> type in the artist, the album and whatever else you like. Shelves and slots you already use are suggested as you type.",
    h_aufnehmen_li2: "<b>From Discogs:</b> enter the artist or album, start the Discogs search in the dialog and click the matching pressing. Label, year, format, genre, track list and cover are filled in for you.",
    h_aufnehmen_p2: "Only one thing is required: the artist <i>or</i> the album. Everything else can be added whenever you like – click the tile or the table row to open the record again. Entering a whole stack? Tick the switch for several records and the dialog stays open: shelf and slot are kept and the position counts on.",

    h_standort: "Location: shelf, slot, position",
    h_standort_p: "So that every record is quickly found again, it has a location made up of <b>shelf</b>, <b>slot</b> and <b>position</b>. Shelves and slots you have used before are suggested as you type, which keeps the spelling consistent. Sorting by <b>Shelf / slot</b> groups the list by shelf – just as the records actually stand.",

    h_wert: "What your collection is worth",
    h_wert_p1: "In the record dialog, the market price button asks Discogs for the lowest current asking price and the number of copies for sale; the date of the lookup is saved with it. Of course you can also enter a price yourself.",
    h_wert_p2: "At the right of the tool bar, next to the number of records, you see the total of their sale prices – always for the records currently shown, so for a single filtered shelf too.",

    h_discogs: "Setting up Discogs access",
    h_discogs_p1: "For searching, market prices and syncing, Korvanta needs a personal access key (token) from Discogs. Both the account and the key are free and take two minutes to set up:",
    h_discogs_li1: "Create a free account on " + DISCOGS_START + "Discogs</a> or sign in.",
    h_discogs_li2: "Open the page " + DISCOGS_ENTWICKLER + "Settings → Developers</a>.",
    h_discogs_li3: "Click <b>Generate token</b> and copy the text shown.",
    h_discogs_li4: "Paste it into Korvanta under <b>⚙ Settings</b> and save – or straight into the window that appears the first time you search Discogs.",
    h_discogs_p2: "The key is stored on this computer only, protected for your user account, and is sent to nobody but Discogs. Every request runs under your own Discogs account; there is no Korvanta server in between.",

    h_abgleich: "Bringing in your Discogs collection",
    h_abgleich_p1: "If you already keep your records on Discogs, the sync button in the header brings them all over in one go – with cover, condition, rating, track list and current market price. Records you have already entered are linked by their release number rather than added twice, and next time only what is new is fetched.",
    h_abgleich_p2: "If you like, Korvanta syncs in the background every minute while it is open. <b>Just refresh market prices</b> looks up the prices of the whole collection again, oldest first.",

    h_scan: "Adding records with a barcode scanner",
    h_scan_p1: "A USB barcode scanner makes short work of whole stacks: click the barcode icon in the header, set shelf, slot and condition once at the top, then scan one code after another. Each code is looked up on Discogs and added as a record with cover and market price.",
    h_scan_p2: "The scanner needs no driver – it types like a keyboard. The list in the dialog shows the outcome of each code; anything already in your collection is flagged and not added a second time.",

    h_verleih: "Lending records",
    h_verleih_p1: "When a record goes on its travels, open it and enter under <b>Lending</b> who has it and, if you like, when it is due back. Names you have entered before are suggested, and one click fills in today’s date.",
    h_verleih_p2: "Records on loan carry a ↗ on their tile, and overdue ones turn red. The <b>on loan</b> filter shows at a glance what is out at the moment, and the report lists every loan.",

    h_auswertung: "Report and inventory list",
    h_auswertung_p1: "The bar-chart icon in the header opens the report: the size and value of the collection, how it spreads across decades, genres, labels, conditions and shelves, the most valuable records and everything on loan – for the whole collection or just the records currently shown.",
    h_auswertung_p2: "<b>Inventory as PDF …</b> creates a list ready for printing, for your home insurance for instance. It is saved in the folder <b>Listen</b> next to your data.",

    h_suchen: "Searching, filtering, sorting",
    h_suchen_li1: "The <b>search field</b> at the top looks through every detail of each record, track list and notes included. Press <b>/</b> to jump straight into it.",
    h_suchen_li2: "The <b>filters</b> in the tool bar narrow the list down by shelf, genre, rating and more; choose which ones appear there with <b>⚙ Filters</b>. Next to them you pick the sort order.",
    h_suchen_li3: "At the far right you switch between <b>tiles</b> with covers and a compact <b>table</b>. In the table, click a column heading to sort by it and click it again to reverse the order.",

    h_daten: "Where your data lives",
    h_daten_p: "Everything lives in the program folder – or, where that cannot be written to, in the folder <b>Korvanta</b> in your <b>Documents</b>: the collection in the subfolder <b>Data</b>, covers in <b>Photos</b>, backups in <b>Backups</b> and inventory lists in <b>Listen</b>.",
    h_daten_li1: "Every time it starts, Korvanta backs up your collection automatically and keeps the most recent backups. Under <b>⚙ Settings</b> you can make a backup yourself at any time and, if you like, add a second location such as a USB stick.",
    h_daten_li2: "That is also where you restore a backup. The current state is backed up first, so nothing is lost.",

    h_tastatur: "Keyboard",
    h_t_neu: "Add a new record",
    h_t_suche: "Jump to the search field",
    h_t_hilfe: "Open this quick guide",
    h_t_master: "Show the maintainer area in the settings",
    h_t_esc: "Close the dialog on top",

    h_wissen: "Good to know",
    h_wissen_li1: "Korvanta runs entirely on your computer. It only goes online when you use Discogs or fetch a cover.",
    h_wissen_li2: "You can move the whole folder or copy it to a new computer – collection, covers and settings come along. Only the Discogs key needs entering once more there.",
    h_wissen_li3: "To quit, simply close the window. Everything is already saved.",
  },
};
