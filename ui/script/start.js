// Start-up, run last: the theme before anything is drawn, then the handlers, the view, the
// heartbeat and the first load; the language comes with the server's status.
themeSetzen(themeGespeichert());
shellBinden();
if (typeof ansichtStart === "function") ansichtStart();
spracheAnwenden();
herzschlagStarten();
allesLaden().catch(startFehlerMelden);
