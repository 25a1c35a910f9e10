// Placeholder until the sync brings the real run lock: no run is ever active here.
// Kept so the steps that must wait for a run can already ask for it.
#include "online/run_lock.h"

#include "base/lang.h"

bool discogs_run_active() { return false; }

const char* discogs_run_refusal() {
    return lang_pick("Bitte warten, bis der Discogs-Abgleich beendet ist.",
                     "Please wait until the Discogs sync has finished.");
}
