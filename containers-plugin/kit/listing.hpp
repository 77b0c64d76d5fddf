#pragma once
// The one way a listing prints: as one JSON document (--json), as one column
// of values, a value a line (-q, or a listing's short form), or as a table.
// A family gives its records' schema, its JSON record writer, its column and
// its table's headers and row; the records are decoded as the list arrives
// and go straight into the chosen form, so a long list is held only as what
// is printed.
//
//   static const Listing<Volume> volumes{&volumeSchema(), volumeRecord,
//                                        {T("Name"), T("Size")}, volumeRow, volumeName};
//   listing(env, "/volumes/json", listingForm(env, quiet), volumes);
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "containers-plugin/kit/command_env.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/kit/service_call.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/table.hpp"

namespace vc {

enum class ListingForm { Table, Column, Json };

// --json, else the column when column is true, else the table.
ListingForm listingForm(const CommandEnv& env, bool column);

template <class R>
struct Listing {
  // How a record is read from the service's list.
  const jsonlist::Schema<R>* schema = nullptr;
  // The record as --json writes it.
  nlohmann::ordered_json (*record)(const R&) = nullptr;
  std::vector<std::string> headers;
  // Adds the record's row of cells, shown as the terminal needs them.
  std::function<void(const R&, kestrix::terminal::TableRows&)> row;
  // The column's value, shown; none when the listing has no column.
  std::function<std::string(const R&)> column;
  // What the column needs, when that is less than the whole record.
  const jsonlist::Schema<R>* columnSchema = nullptr;
  // Lines around the table: before it, with the number of rows, and after it.
  std::function<void(std::size_t rows)> beforeTable;
  std::function<void()> afterTable;
};

// What a listing has gathered, and its printing in the chosen form.
class ListingOutput {
 public:
  ListingOutput(const CommandEnv& env, ListingForm form);
  ListingForm form() const { return form_; }
  void addRecord(nlohmann::ordered_json record);
  void addValue(std::string_view shown);
  kestrix::terminal::TableRows& rows() { return rows_; }
  // A list that did not decode shows no records.
  void clear();
  // The JSON document, the column (nothing at all when empty) or the table
  // between its framing lines.
  void print(const std::vector<std::string>& headers, const std::function<void(std::size_t)>& beforeTable,
             const std::function<void()>& afterTable);

 private:
  const CommandEnv& env_;
  ListingForm form_;
  nlohmann::ordered_json records_ = nlohmann::ordered_json::array();
  std::string values_;
  kestrix::terminal::TableRows rows_;
};

// Adds one record to out in its form.
template <class R>
void addToListing(ListingOutput& out, const Listing<R>& l, const R& r) {
  switch (out.form()) {
    case ListingForm::Json:
      out.addRecord(l.record(r));
      break;
    case ListingForm::Column:
      out.addValue(l.column(r));
      break;
    case ListingForm::Table:
      l.row(r, out.rows());
      break;
  }
}

// GETs the list at path and prints it in form, each record taken as it
// arrives; a failing answer ends the command before anything is printed.
// A body that is not a list prints as an empty one.
template <class R>
void listing(const CommandEnv& env, const std::string& path, ListingForm form, const Listing<R>& l) {
  ListingOutput out(env, form);
  const jsonlist::Schema<R>& schema =
      form == ListingForm::Column && l.columnSchema != nullptr ? *l.columnSchema : *l.schema;
  jsonlist::RecordStream<R> records(schema, [&](const R& r) { addToListing(out, l, r); });
  PreparedCall(env, {Method::Get, path}).send([&records](std::string_view piece) { records.feed(piece); });
  if (!records.finish()) out.clear();
  out.print(l.headers, l.beforeTable, l.afterTable);
}

// Prints records already at hand in form.
template <class R>
void showListing(const CommandEnv& env, ListingForm form, const Listing<R>& l, const std::vector<R>& records) {
  ListingOutput out(env, form);
  for (const R& r : records) addToListing(out, l, r);
  out.print(l.headers, l.beforeTable, l.afterTable);
}

}  // namespace vc
