#include "containers-plugin/kit/listing.hpp"

#include <utility>

#include "containers-plugin/kit/json_output.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc {

ListingForm listingForm(const CommandEnv& env, bool column) {
  if (env.json) return ListingForm::Json;
  return column ? ListingForm::Column : ListingForm::Table;
}

ListingOutput::ListingOutput(const CommandEnv& env, ListingForm form) : env_(env), form_(form) {}

void ListingOutput::addRecord(nlohmann::ordered_json record) { records_.push_back(std::move(record)); }

void ListingOutput::addValue(std::string_view shown) { (values_ += shown) += '\n'; }

void ListingOutput::clear() {
  records_ = nlohmann::ordered_json::array();
  values_.clear();
  rows_.clear();
}

void ListingOutput::print(const std::vector<std::string>& headers, const std::function<void(std::size_t)>& beforeTable,
                          const std::function<void()>& afterTable) {
  auto& ui = *env_.ui;
  switch (form_) {
    case ListingForm::Json:
      printJson(env_, records_);
      return;
    case ListingForm::Column:
      // One write for the whole column; Say ends it with the last line feed.
      if (!values_.empty()) {
        values_.pop_back();
        ui.Say(values_);
      }
      return;
    case ListingForm::Table: {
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
