// The record list as /api/platten sends it, kept ready between changes: the JSON text of the
// records in runs of a few hundred, rewritten only where records changed.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/strbuf.h"

// An unchanging picture of the list text; it stays valid after the lock is released, while
// later changes build a new one.
struct record_list_text {
    // Each piece holds the JSON objects of consecutive records joined by ",".
    std::vector<std::shared_ptr<const std::string>> pieces;
    size_t bytes = 0;  // the whole reply body
};

// The list text of the collection as it is now, brought up to date first. Under the
// application lock; the result may be written out after releasing it.
[[nodiscard]] std::shared_ptr<const record_list_text> record_list_current();
// Appends {"platten":[...]} to out; needs no lock.
void record_list_write(const record_list_text& list, strbuf& out);
// The same text as shared parts (opening, pieces with their commas, closing) to be sent one
// after the other without copying; needs no lock.
[[nodiscard]] std::vector<std::shared_ptr<const std::string>> record_list_parts(const record_list_text& list);

// Called by the record functions: the whole collection was replaced, or one record at this
// position was removed.
void record_list_forget();
void record_list_note_removal(size_t position);
