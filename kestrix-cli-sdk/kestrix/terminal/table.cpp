#include "kestrix-cli-sdk/kestrix/terminal/table.hpp"

#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"

namespace kestrix::terminal {

namespace {

std::size_t cellWidth(const std::string& cell) {
  // Most cells carry no colour; skip the copy Decolorize would make.
  return cell.find('\x1b') == std::string::npos ? VisibleWidth(cell) : VisibleWidth(Decolorize(cell));
}

}  // namespace

PrintableTable::PrintableTable(std::ostream& writer, std::vector<std::string> headers)
    : writer_(writer), maxSizes_(headers.size(), 0) {
  header_ = measured(std::move(headers));
}

PrintableTable::Row PrintableTable::measured(std::vector<std::string> cells) {
  Row row{std::move(cells), {}};
  row.widths.reserve(row.cells.size());
  for (std::size_t i = 0; i < row.cells.size(); ++i) {
    std::size_t w = cellWidth(row.cells[i]);
    row.widths.push_back(w);
    if (i < maxSizes_.size() && w > maxSizes_[i]) maxSizes_[i] = w;
  }
  return row;
}

void PrintableTable::Add(std::vector<std::string> cells) { rows_.push_back(measured(std::move(cells))); }

void PrintableTable::appendLine(std::string& out, const Row& row, bool header) const {
  for (std::size_t i = 0; i < row.cells.size(); ++i) {
    const std::string& cell = row.cells[i];
    if (header) {
      out += HeaderColor(cell);
    } else if (i == 0 && ColorEnabled()) {
      out += TableContentHeaderColor(cell);
    } else {
      out += cell;  // no copy for the common, uncoloured cell
    }
    if (i + 1 < header_.cells.size() && maxSizes_[i] > row.widths[i]) out.append(maxSizes_[i] - row.widths[i], ' ');
    out += "   ";
  }
  out += '\n';
}

void PrintableTable::Print() {
  std::size_t lineWidth = 0;
  for (std::size_t w : maxSizes_) lineWidth += w + 3;
  std::string out;
  out.reserve((rows_.size() + 1) * (lineWidth + 1));
  if (!headerPrinted_) {
    appendLine(out, header_, true);
    headerPrinted_ = true;
  }
  for (const auto& row : rows_) appendLine(out, row, false);
  rows_.clear();
  writer_.write(out.data(), static_cast<std::streamsize>(out.size()));
  writer_.flush();
}

}  // namespace kestrix::terminal
