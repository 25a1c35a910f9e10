// Keeps the JSON text of the record list between requests, so the list reply is a copy of
// prepared bytes made outside the application lock; a change rewrites only its own piece.
#include "collection/record_list.h"

#include <algorithm>

#include "collection/record.h"

namespace {

// About a quarter megabyte of text: small enough that one change is cheap to rewrite,
// large enough that the list of pieces stays short.
constexpr size_t records_per_piece = 256;

constexpr std::string_view list_opening = "{\"platten\":[";
constexpr std::string_view list_closing = "]}";

struct piece {
    size_t first = 0;  // position of its first record in the collection
    size_t count = 0;
    std::shared_ptr<const std::string> text;
    bool stale = false;
};

struct list_cache {
    bool valid = false;
    uint64_t built_at = 0;      // change count when the pieces were last brought up to date
    size_t record_count = 0;    // records the pieces cover, removals noted since included
    std::vector<piece> pieces;
    std::shared_ptr<const record_list_text> current;
};

list_cache& cache() {
    static list_cache state;
    return state;
}

// One buffer for writing every piece, kept between pieces, so a full rewrite of the list grows
// no buffer again and again and touches no fresh memory but the pieces' own. Used under the
// application lock like the rest of the cache.
strbuf& piece_scratch() {
    static strbuf scratch;
    return scratch;
}

std::shared_ptr<const std::string> piece_text(const std::vector<record>& records, size_t first, size_t count) {
    strbuf& out = piece_scratch();
    out.length = 0;
    for (size_t i = first; i < first + count; ++i) {
        if (i > first) strbuf_append_char(out, ',');
        record_to_json(out, records[i]);
    }
    return std::make_shared<const std::string>(out.view());
}

void build_all(list_cache& state, const std::vector<record>& records) {
    state.pieces.clear();
    for (size_t first = 0; first < records.size(); first += records_per_piece) {
        const size_t count = std::min(records_per_piece, records.size() - first);
        state.pieces.push_back(piece{first, count, piece_text(records, first, count), false});
    }
    state.record_count = records.size();
    state.valid = true;
}

// Records appended since the last update join the last piece until it is full.
void cover_appended(list_cache& state, size_t total) {
    while (state.record_count < total) {
        if (state.pieces.empty() || state.pieces.back().count >= records_per_piece) {
            state.pieces.push_back(piece{state.record_count, 0, nullptr, true});
        }
        piece& last = state.pieces.back();
        const size_t added = std::min(records_per_piece - last.count, total - state.record_count);
        last.count += added;
        last.stale = true;
        state.record_count += added;
    }
}

void mark_changed_records(list_cache& state, const std::vector<record>& records) {
    for (piece& each : state.pieces) {
        if (each.stale) continue;
        for (size_t i = each.first; i < each.first + each.count; ++i) {
            if (records[i].changed_at > state.built_at) {
                each.stale = true;
                break;
            }
        }
    }
}

void rewrite_stale(list_cache& state, const std::vector<record>& records) {
    std::vector<piece> kept;
    kept.reserve(state.pieces.size());
    size_t first = 0;
    for (piece& each : state.pieces) {
        if (each.count == 0) continue;
        each.first = first;
        if (each.stale) {
            each.text = piece_text(records, each.first, each.count);
            each.stale = false;
        }
        first += each.count;
        kept.push_back(std::move(each));
    }
    state.pieces = std::move(kept);
}

std::shared_ptr<const record_list_text> picture_of(const list_cache& state) {
    auto list = std::make_shared<record_list_text>();
    list->bytes = list_opening.size() + list_closing.size();
    for (const piece& each : state.pieces) {
        if (!list->pieces.empty()) ++list->bytes;
        list->bytes += each.text->size();
        list->pieces.push_back(each.text);
    }
    return list;
}

}  // namespace

std::shared_ptr<const record_list_text> record_list_current() {
    list_cache& state = cache();
    const std::vector<record>& records = collection().records;
    const uint64_t now = collection_change_count();
    if (state.valid && state.current && state.built_at == now && state.record_count == records.size()) {
        return state.current;
    }
    // A count that the noted changes cannot explain means the records were changed some
    // other way; then only a full rewrite is certain to be right.
    if (!state.valid || state.record_count > records.size()) {
        build_all(state, records);
    } else {
        cover_appended(state, records.size());
        mark_changed_records(state, records);
        rewrite_stale(state, records);
    }
    state.built_at = now;
    state.current = picture_of(state);
    return state.current;
}

void record_list_write(const record_list_text& list, strbuf& out) {
    strbuf_reserve(out, list.bytes);
    strbuf_append(out, list_opening);
    bool first = true;
    for (const std::shared_ptr<const std::string>& each : list.pieces) {
        if (!first) strbuf_append_char(out, ',');
        first = false;
        strbuf_append(out, *each);
    }
    strbuf_append(out, list_closing);
}

std::vector<std::shared_ptr<const std::string>> record_list_parts(const record_list_text& list) {
    static const auto opening = std::make_shared<const std::string>(list_opening);
    static const auto comma = std::make_shared<const std::string>(",");
    static const auto closing = std::make_shared<const std::string>(list_closing);
    std::vector<std::shared_ptr<const std::string>> parts;
    parts.reserve(list.pieces.size() * 2 + 1);
    parts.push_back(opening);
    for (const std::shared_ptr<const std::string>& each : list.pieces) {
        if (parts.size() > 1) parts.push_back(comma);
        parts.push_back(each);
    }
    parts.push_back(closing);
    return parts;
}

void record_list_forget() {
    list_cache& state = cache();
    state.valid = false;
    state.pieces.clear();
    state.current.reset();
    state.record_count = 0;
}

void record_list_note_removal(size_t position) {
    list_cache& state = cache();
    if (!state.valid) return;
    for (size_t i = 0; i < state.pieces.size(); ++i) {
        piece& each = state.pieces[i];
        if (position < each.first || position >= each.first + each.count) continue;
        --each.count;
        each.stale = true;
        for (size_t later = i + 1; later < state.pieces.size(); ++later) --state.pieces[later].first;
        --state.record_count;
        return;
    }
    // A position the pieces do not cover: the records were changed behind the list's back.
    record_list_forget();
}
