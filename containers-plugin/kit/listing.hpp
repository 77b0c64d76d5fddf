#pragma once
// The one way a listing prints: as one JSON document (--json), as one column
// of values, a value a line (-q, or a listing's short form), or as a table.
// A family gives its records' schema, its JSON record writer, its column and
// its table's headers and row; the records are decoded as the list arrives
// and go straight into the chosen form: the document and the column are
// written as they come, and only a table holds its cells.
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
#include "containers-plugin/kit/json_output.hpp"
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

// A listing's output in the chosen form: the JSON document and the column
// are written as the records come (a buffer of a bounded size between), so
// that a long list is never held; the table keeps its cells, as it needs
// every width before its first row.
class ListingOutput {
 public:
  ListingOutput(const CommandEnv& env, ListingForm form);
  ListingForm form() const { return form_; }
  void addRecord(const nlohmann::ordered_json& record);
  void addValue(std::string_view shown);
  kestrix::terminal::TableRows& rows() { return rows_; }
  // Whether any of the list is on its way to the output.
  bool began() const;
  // Judges the call's answer: a failure ends the command with its message.
  // Once part of the list is out, what was decoded is written, the JSON
  // document stays open, and the message goes to env.errUi, apart from the
  // values.
  void judge(ServiceAnswer& answer);
  // The end of the list, whole or not: the JSON document closed, the
  // column's last values, or the table between its framing lines (with no
  // rows when the list did not decode).
  void finish(bool whole, const std::vector<std::string>& headers, const std::function<void(std::size_t)>& beforeTable,
              const std::function<void()>& afterTable);

 private:
  void writeValues();

  const CommandEnv& env_;
  ListingForm form_;
  JsonListWriter json_;
  std::string values_;
  bool valuesBegan_ = false;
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
// arrives. A failing answer ends the command: before anything is printed
// when it fails at once; when the transfer breaks off once the --json or
// column form has begun, what was written stays and the message goes to
// standard error. A body that is not a list prints as an empty one (as far
// as it went, in a form that had begun).
template <class R>
void listing(const CommandEnv& env, const std::string& path, ListingForm form, const Listing<R>& l) {
  ListingOutput out(env, form);
  const jsonlist::Schema<R>& schema =
      form == ListingForm::Column && l.columnSchema != nullptr ? *l.columnSchema : *l.schema;
  jsonlist::RecordStream<R> records(schema, [&](const R& r) { addToListing(out, l, r); });
  ServiceAnswer answer =
      PreparedCall(env, {Method::Get, path}).answer([&records](std::string_view piece) { records.feed(piece); });
  out.judge(answer);
  const bool whole = records.finish();
  out.finish(whole, l.headers, l.beforeTable, l.afterTable);
}

// Prints records already at hand in form.
template <class R>
void showListing(const CommandEnv& env, ListingForm form, const Listing<R>& l, const std::vector<R>& records) {
  ListingOutput out(env, form);
  for (const R& r : records) addToListing(out, l, r);
  out.finish(true, l.headers, l.beforeTable, l.afterTable);
}

}  // namespace vc
