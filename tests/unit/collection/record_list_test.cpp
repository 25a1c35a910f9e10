// Unit tests for the prepared record list: after every kind of change, the text equals the
// list written afresh (also as shared parts), and a picture taken earlier stays as it was.
#include "collection/record_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "collection/record.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace {

// The reference: the object text built from every record's JSON in collection order, separated by
// commas.
std::string written_afresh() {
    strbuf out;
    strbuf_append(out, "{\"platten\":[");
    bool first = true;
    for (const record& rec : collection().records) {
        if (!first) strbuf_append_char(out, ',');
        first = false;
        record_to_json(out, rec);
    }
    strbuf_append(out, "]}");
    return strbuf_detach(out);
}

// Besides the text, the byte count must equal list->bytes, and the shared parts joined must give
// the same bytes.
std::string prepared() {
    strbuf out;
    const std::shared_ptr<const record_list_text> list = record_list_current();
    record_list_write(*list, out);
    EXPECT_EQ(out.length, list->bytes);
    // The parts sent without copying carry the same bytes.
    std::string joined;
    for (const std::shared_ptr<const std::string>& part : record_list_parts(*list)) joined += *part;
    EXPECT_EQ(joined, out.view());
    return strbuf_detach(out);
}

// Gives records the ids 1 to count and matching album names.
void fill(int count) {
    for (int i = 1; i <= count; ++i) {
        record& rec = record_new();
        rec.fields[field_id] = std::to_string(i);
        rec.fields[field_album] = "Album " + std::to_string(i);
    }
}

class RecordListTest : public testing::Test {
protected:
    void SetUp() override { collection_clear(); }
    void TearDown() override { collection_clear(); }
};

// The cases run in order on one collection, each after the earlier ones, so later ids such as
// "700" refer to what is left.
TEST_F(RecordListTest, FollowsEveryKindOfChange) {
    struct Case {
        const char* change;
        std::function<void()> apply;
    };
    // More than two pieces' worth of records, so changes land in the first, a middle and the last.
    const Case cases[] = {
        {"nothing", [] {}},
        {"field in the first piece", [] { record_set_field(collection().records[3], field_notizen, "neu \"x\""); }},
        {"field in the last piece", [] { record_set_field(collection().records.back(), field_regal, "Z"); }},
        {"removal at the front", [] { ASSERT_TRUE(record_remove("1")); }},
        {"removal in the middle", [] { ASSERT_TRUE(record_remove("400")); }},
        {"removal of the last", [] { ASSERT_TRUE(record_remove(collection().records.back().fields[field_id])); }},
        {"appends past a full piece", [] {
             for (int i = 0; i < 300; ++i) record_set_field(record_new_with_id(), field_kuenstler, "Can");
         }},
        {"removal then change of a later record", [] {
             ASSERT_TRUE(record_remove("10"));
             record_set_field(*record_find("700"), field_album, "Danach");
         }},
        {"all fields copied back", [] {
             // A full copy with one changed field is written back, to test the path that sets all
             // fields at once.
             record before = collection().records[5];
             before.fields[field_jahr] = "1971";
             record_set_fields(collection().records[5], before);
         }},
        {"covers dropped", [] {
             // Names are dropped only while their folder is there, holding the other covers, to
             // tell that a file is gone.
             const std::string folder_before = settings().cover_ordner;
             settings().cover_ordner = testing::TempDir();
             ASSERT_TRUE(file_write_all(settings().cover_ordner + "/da.jpg", "jpg", 3));
             record_set_field(collection().records[1], field_cover_datei, "da.jpg");
             record_set_field(collection().records[2], field_cover_datei, "fehlt.jpg");
             (void)prepared();
             // Only "fehlt.jpg" is missing from the folder, so exactly one name is dropped.
             EXPECT_EQ(collection_drop_missing_covers(), 1);
             settings().cover_ordner = folder_before;
         }},
        {"replacement", [] {
             collection_data fresh;
             fresh.records.resize(2);
             fresh.records[0].fields[field_id] = "8";
             fresh.records[1].fields[field_id] = "9";
             collection_replace(std::move(fresh));
         }},
        {"clear", [] { collection_clear(); }},
        {"first record after a clear", [] { (void)record_new_with_id(); }},
    };
    // 1000 records give more than two pieces' worth.
    fill(1000);
    ASSERT_EQ(prepared(), written_afresh());
    for (const Case& c : cases) {
        c.apply();
        EXPECT_EQ(prepared(), written_afresh()) << c.change;
    }
}

// A picture taken before the changes must still write the old text afterwards.
TEST_F(RecordListTest, EarlierPictureStaysAsItWas) {
    fill(3);
    const std::shared_ptr<const record_list_text> before = record_list_current();
    strbuf first;
    record_list_write(*before, first);
    const std::string old_text = strbuf_detach(first);

    record_set_field(collection().records[1], field_album, "Anders");
    ASSERT_TRUE(record_remove("3"));
    EXPECT_EQ(prepared(), written_afresh());

    strbuf again;
    record_list_write(*before, again);
    EXPECT_EQ(again.view(), old_text);
    // Two calls without a change in between return the same picture object.
    EXPECT_EQ(record_list_current(), record_list_current()) << "an unchanged collection reuses its picture";
}

// Without records the list is an empty array inside the object.
TEST_F(RecordListTest, EmptyCollectionIsAnEmptyList) { EXPECT_EQ(prepared(), "{\"platten\":[]}"); }

}  // namespace
