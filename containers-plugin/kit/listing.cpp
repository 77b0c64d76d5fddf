#include "containers-plugin/kit/listing.hpp"

#include <utility>

#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc {

ListingForm listingForm(const CommandEnv& env, bool column) {
  if (env.json) return ListingForm::Json;
  return column ? ListingForm::Column : ListingForm::Table;
}

ListingOutput::ListingOutput(const CommandEnv& env, ListingForm form) : env_(env), form_(form), json_(env.output()) {}

void ListingOutput::addRecord(const nlohmann::ordered_json& record) { json_.add(record); }

void ListingOutput::addValue(std::string_view shown) {
  (values_ += shown) += '\n';
  valuesBegan_ = true;
  if (values_.size() >= kOutputPieceBytes) writeValues();
}

void ListingOutput::writeValues() {
  if (values_.empty()) return;
  writeOut(env_.output(), values_);
  values_.clear();
}

bool ListingOutput::began() const {
  switch (form_) {
    case ListingForm::Json:
      return json_.records() > 0;
    case ListingForm::Column:
      return valuesBegan_;
    case ListingForm::Table:
      break;
  }
  return false;
}

void ListingOutput::judge(ServiceAnswer& answer) {
  // Once values are out, the answer was a success whose body came, and only
  // a transfer that broke off can still fail.
  if (!began() || answer.answered) {
    checkedAnswer(env_, answer);
    return;
  }
  // The records read so far go out, and the message where it cannot be
  // taken for one of them.
  json_.flush();
  writeValues();
  CommandEnv apart = env_;
  if (env_.errUi != nullptr) apart.ui = env_.errUi;
  checkedAnswer(apart, answer);
}

void ListingOutput::finish(bool whole, const std::vector<std::string>& headers,
                           const std::function<void(std::size_t)>& beforeTable,
                           const std::function<void()>& afterTable) {
  switch (form_) {
    case ListingForm::Json:
      json_.finish();
      return;
    case ListingForm::Column:
      writeValues();
      return;
    case ListingForm::Table: {
      // The table alone can still show a list that did not decode as none.
      if (!whole) rows_.clear();
      auto& ui = *env_.ui;
      if (beforeTable) beforeTable(rows_.size());
      auto table = ui.Table(headers);
      table->Add(std::move(rows_));
      table->Print();
      if (afterTable) afterTable();
      return;
    }
  }
}

}  // namespace vc
