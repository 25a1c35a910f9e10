// The program-wide lock of a Discogs sync or price refresh, as seen by the steps that must
// not run beside one (restore, reset, delivery clean-up, starting over).
#pragma once

// True while a Discogs sync or price refresh of any window holds the program-wide run lock.
[[nodiscard]] bool discogs_run_active();
// The bilingual refusal for a step that must wait until that run has ended (lang_pick inside).
[[nodiscard]] const char* discogs_run_refusal();
