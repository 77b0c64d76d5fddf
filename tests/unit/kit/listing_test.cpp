// A listing's three forms as the list arrives, on the fake service: the
// document and the column written as they come, the table from its cells;
// a list that breaks off or stops decoding part-way; and where the failure
// goes once values are out.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "containers-plugin/kit/json_output.hpp"
#include "containers-plugin/kit/listing.hpp"
#include "unit/support/fake_env.hpp"

namespace {

struct Thing {
  std::string name;
};

const vc::jsonlist::Schema<Thing>& thingSchema() {
  static const auto schema = vc::jsonlist::Schema<Thing>().text(
      "Name", [](Thing & t) -> auto& { return t.name; });
  return schema;
}

nlohmann::ordered_json thingRecord(const Thing& t) { return {{"name", t.name}}; }

const vc::Listing<Thing>& things() {
  static const vc::Listing<Thing> l = [] {
    vc::Listing<Thing> l;
    l.schema = &thingSchema();
    l.record = thingRecord;
    l.headers = {"Name"};
    l.row = [](const Thing& t, kestrix::terminal::TableRows& rows) { rows.Add({t.name}); };
    l.column = [](const Thing& t) { return t.name; };
    return l;
  }();
  return l;
}

const std::string kNetwork = "FAILED\n\nError getting response, check your network connection.\n\n\n";

// The fake env with standard output and standard error apart, as the
// dispatcher sets them: under --json every message goes to standard error.
class Listings : public ::testing::Test {
 protected:
  void SetUp() override {
    errUi_ = kestrix::terminal::NewUI(in_, err_);
    h.env.errUi = errUi_.get();
    h.env.out = &doc_;
    refused.kind = kestrix::rest::FailureKind::Refused;
    refused.target = h.env.service.authority();
  }

  struct Outcome {
    int status = 0;
    std::string out;  // what the listing wrote: its document or column, and the ui's lines
    std::string err;
  };
  Outcome run(vc::ListingForm form) {
    doc_.str("");
    err_.str("");
    h.clearOut();
    h.env.json = form == vc::ListingForm::Json;
    h.env.ui = h.env.json ? errUi_.get() : &kestrix::terminal::StdUI();
    Outcome o;
    try {
      vc::listing(h.env, "/things", form, things());
    } catch (const kestrix::Abort& a) {
      std::ostringstream extra;
      o.status = kestrix::HandleAbort(a, extra);
    }
    o.out = doc_.str() + h.out();
    o.err = err_.str();
    return o;
  }

  handlertest::FakeEnv h;
  kestrix::rest::TransportFailure refused;

 private:
  std::istringstream in_;
  std::ostringstream doc_, err_;
  std::unique_ptr<kestrix::terminal::UI> errUi_;
};

const char* const kThree = R"([{"Name":"a"},{"Name":"b"},{"Name":"c"}])";

TEST_F(Listings, EachFormOfAWholeList) {
  struct Case {
    vc::ListingForm form;
    std::string out;
  };
  const Case cases[] = {
      {vc::ListingForm::Json,
       vc::jsonDocument(nlohmann::ordered_json::array({{{"name", "a"}}, {{"name", "b"}}, {{"name", "c"}}}))},
      {vc::ListingForm::Column, "a\nb\nc\n"},
      {vc::ListingForm::Table, "Name   \na   \nb   \nc   \n"},
  };
  h.fake.answer("GET", "/v3/things", 200, kThree);
  for (const auto& c : cases) {
    const Outcome o = run(c.form);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
}

// The transfer breaks off after two records and half of a third.
TEST_F(Listings, JsonCutAfterRecordsLeavesATruncatedDocumentAndTellsItApart) {
  h.fake.cut("GET", "/v3/things", R"([{"Name":"a"},{"Name":"b"},{"Na)", refused);
  const Outcome o = run(vc::ListingForm::Json);
  EXPECT_EQ(o.status, 1);
  const std::string whole = vc::jsonDocument(nlohmann::ordered_json::array({{{"name", "a"}}, {{"name", "b"}}}));
  // Everything but the closing line: the document as far as it went.
  EXPECT_EQ(o.out, whole.substr(0, whole.size() - 3));
  EXPECT_EQ(o.err, kNetwork);
}

TEST_F(Listings, ColumnCutAfterValuesKeepsThemAndTellsItApart) {
  h.fake.cut("GET", "/v3/things", R"([{"Name":"a"},{"Name":"b"},{"Na)", refused);
  const Outcome o = run(vc::ListingForm::Column);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "a\nb\n");
  EXPECT_EQ(o.err, kNetwork);
}

// Before the first record nothing is out: the table form and the column
// print the described failure on standard output; --json writes nothing.
TEST_F(Listings, ColumnCutBeforeAnyValueIsTheDescribedFailure) {
  h.fake.cut("GET", "/v3/things", R"([{"Na)", refused);
  const Outcome o = run(vc::ListingForm::Column);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, kNetwork);
  EXPECT_EQ(o.err, "");
}

TEST_F(Listings, JsonCutBeforeAnyRecordWritesNothing) {
  h.fake.cut("GET", "/v3/things", R"([{"Na)", refused);
  const Outcome o = run(vc::ListingForm::Json);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, kNetwork);
}

TEST_F(Listings, TableCutIsTheDescribedFailure) {
  h.fake.cut("GET", "/v3/things", R"([{"Name":"a"},{"Name":"b"},{"Na)", refused);
  const Outcome o = run(vc::ListingForm::Table);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, kNetwork);
  EXPECT_EQ(o.err, "");
}

TEST_F(Listings, JsonFailingStatusWritesNothing) {
  h.fake.answer("GET", "/v3/things", 500, "down");
  const Outcome o = run(vc::ListingForm::Json);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "FAILED\n\ndown\n\n\n");
}

// A body that stops being a list after two records: the forms that write as
// they go keep those two (the document closed), the table shows none.
TEST_F(Listings, JsonListThatStopsDecodingIsClosedAfterItsRecords) {
  h.fake.answer("GET", "/v3/things", 200, R"([{"Name":"a"},{"Name":"b"},{"Name":"c"} oops])");
  const Outcome o = run(vc::ListingForm::Json);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, vc::jsonDocument(nlohmann::ordered_json::array({{{"name", "a"}}, {{"name", "b"}}})));
  EXPECT_EQ(o.err, "");
}

TEST_F(Listings, ColumnListThatStopsDecodingKeepsItsValues) {
  h.fake.answer("GET", "/v3/things", 200, R"([{"Name":"a"},{"Name":"b"},{"Name":"c"} oops])");
  const Outcome o = run(vc::ListingForm::Column);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "a\nb\n");
}

TEST_F(Listings, TableListThatStopsDecodingHasNoRows) {
  h.fake.answer("GET", "/v3/things", 200, R"([{"Name":"a"},{"Name":"b"},{"Name":"c"} oops])");
  const Outcome o = run(vc::ListingForm::Table);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "Name   \n");
}

}  // namespace
