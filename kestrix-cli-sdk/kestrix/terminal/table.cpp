#include "kestrix-cli-sdk/kestrix/terminal/table.hpp"

#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"

namespace kestrix::terminal {

PrintableTable::PrintableTable(std::ostream& writer, std::vector<std::string> headers)
    : writer_(writer), headers_(std::move(headers)), maxSizes_(headers_.size(), 0) {}

void PrintableTable::Add(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

void PrintableTable::Print() {
  auto measure = [this](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size() && i < maxSizes_.size(); ++i) {
      std::size_t w = VisibleWidth(Decolorize(cells[i]));
      if (w > maxSizes_[i]) maxSizes_[i] = w;
    }
  };
  measure(headers_);
  for (const auto& row : rows_) measure(row);

  auto printLine = [this](const std::vector<std::string>& cells, bool header) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::string& cell = cells[i];
      line += header ? HeaderColor(cell) : (i == 0 ? TableContentHeaderColor(cell) : cell);
      if (i + 1 < headers_.size()) {
        std::size_t w = VisibleWidth(Decolorize(cell));
        if (maxSizes_[i] > w) line.append(maxSizes_[i] - w, ' ');
      }
      line += "   ";
    }
    line += "\n";
    writer_ << line;
  };

  if (!headerPrinted_) {
    printLine(headers_, true);
    headerPrinted_ = true;
  }
  for (const auto& row : rows_) printLine(row, false);
  rows_.clear();
  writer_.flush();
}

}  // namespace kestrix::terminal
