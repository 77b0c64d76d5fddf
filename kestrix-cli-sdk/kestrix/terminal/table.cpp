/*
 * Lays out rows of text in aligned columns and writes them in large pieces. TableRows packs the
 * cell texts into blocks and keeps only a size and a width per cell, so add and walk must agree on
 * when a text starts a new block. PrintableTable takes cells in through its Add methods, widens
 * its columns to fit them, and on Print walks the header and then the rows into a buffer for the
 * writer. Column widths outlast a Print, so later rows are padded at least as far as earlier ones.
 */
#include "kestrix-cli-sdk/kestrix/terminal/table.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"

namespace kestrix::terminal {

namespace {

// Colour codes take no columns, so they are removed before measuring; otherwise coloured cells
// would be padded too little.
std::size_t cellWidth(std::string_view cell) {
  // Most cells carry no colour; skip the copy Decolorize would make.
  return cell.find('\x1b') == std::string_view::npos ? VisibleWidth(cell) : VisibleWidth(Decolorize(std::string(cell)));
}

constexpr std::string_view kGap = "   ";

// Blocks of cell text start small, for the many short tables, and grow to
// this; a longer cell gets a block of its own.
constexpr std::size_t kFirstBlock = 4 * 1024;
constexpr std::size_t kLargestBlock = 64 * 1024;

// What Print gathers before it writes.
constexpr std::size_t kPrintBuffer = 64 * 1024;

}  // namespace

// ------------------------------------------------------------------ rows

template <class It>
void TableRows::add(It first, It last) {
  for (std::size_t column = 0; first != last; ++first, ++column) {
    const std::string_view cell(*first);
    // Cell keeps both numbers in 32 bits. The width needs no check of its own, since VisibleWidth
    // never counts more columns than there are bytes.
    if (cell.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("a table cell over 4 GiB");
    if (!cell.empty()) {
      if (blocks_.empty() || blocks_.back().size() + cell.size() > blocks_.back().capacity()) {
        // Block sizes double from 4 KiB to 8 KiB and on up to 64 KiB; a cell of 100 KiB gets a
        // block of 100 KiB, and the block after it is back at 64 KiB.
        const std::size_t next = blocks_.empty() ? kFirstBlock : std::min(2 * blocks_.back().capacity(), kLargestBlock);
        blocks_.emplace_back().reserve(std::max(next, cell.size()));
      }
      blocks_.back() += cell;
    }
    if (cell.find_first_of("\r\n") != std::string_view::npos) lineBreaks_ = true;
    const std::size_t width = cellWidth(cell);
    cells_.push_back({static_cast<std::uint32_t>(cell.size()), static_cast<std::uint32_t>(width)});
    // Columns are visited in order from 0, so widest_ is never more than one entry short here.
    if (column == widest_.size()) widest_.push_back(0);
    widest_[column] = std::max(widest_[column], width);
  }
  rowEnds_.push_back(cells_.size());
}

void TableRows::Add(std::initializer_list<std::string_view> cells) { add(cells.begin(), cells.end()); }

void TableRows::Add(const std::vector<std::string>& cells) { add(cells.begin(), cells.end()); }

void TableRows::clear() { *this = TableRows(); }

void TableRows::append(TableRows&& more) {
  // The blocks move over as they are: a cell that did not fit at the end of
  // the last block is at the start of the next in either walk.
  for (auto& block : more.blocks_) blocks_.push_back(std::move(block));
  // Row ends are indexes into cells_, so those of the added rows shift by the cells already here:
  // with 6 cells present, a row end of 3 becomes 9.
  const std::size_t cellsBefore = cells_.size();
  cells_.insert(cells_.end(), more.cells_.begin(), more.cells_.end());
  for (std::size_t end : more.rowEnds_) rowEnds_.push_back(cellsBefore + end);
  lineBreaks_ = lineBreaks_ || more.lineBreaks_;
  if (widest_.size() < more.widest_.size()) widest_.resize(more.widest_.size(), 0);
  for (std::size_t i = 0; i < more.widest_.size(); ++i) widest_[i] = std::max(widest_[i], more.widest_[i]);
  more.clear();
}

// Finds each text again from the sizes alone, which works only while cells are visited from the
// first one in the order they were added.
template <class Visit, class EndRow>
void TableRows::walk(Visit visit, EndRow endRow) const {
  std::size_t block = 0;
  std::size_t at = 0;
  std::size_t cell = 0;
  for (std::size_t end : rowEnds_) {
    for (std::size_t column = 0; cell < end; ++column, ++cell) {
      const Cell& c = cells_[cell];
      std::string_view text;
      // Empty cells were never stored in a block, so they must not move the position or step to
      // the next block.
      if (c.size > 0) {
        // A text is never split across blocks. With 10 bytes left in a block's capacity, a 12-byte
        // cell went to the next block, and here its end lies past the bytes in use, which gives
        // the same answer.
        if (at + c.size > blocks_[block].size()) {
          ++block;
          at = 0;
        }
        text = std::string_view(blocks_[block]).substr(at, c.size);
        at += c.size;
      }
      visit(column, text, std::size_t{c.width});
    }
    endRow();
  }
}

// ----------------------------------------------------------------- table

PrintableTable::PrintableTable(std::ostream& writer, std::vector<std::string> headers, bool forTerminal)
    : writer_(writer), forTerminal_(forTerminal), maxSizes_(headers.size(), 0) {
  if (forTerminal_) {
    for (auto& h : headers) h = Shown(h);
  }
  header_.Add(headers);
  widen(header_);
}

// Columns beyond the header have no entry in maxSizes_ and are ignored here; their cells are still
// printed, without padding.
void PrintableTable::widen(const TableRows& rows) {
  for (std::size_t i = 0; i < maxSizes_.size() && i < rows.widest_.size(); ++i) {
    maxSizes_[i] = std::max(maxSizes_[i], rows.widest_[i]);
  }
}

void PrintableTable::Add(std::vector<std::string> cells) {
  if (forTerminal_) {
    for (auto& c : cells) c = Shown(c);
  }
  rows_.Add(cells);
  widen(rows_);
}

void PrintableTable::Add(TableRows rows) {
  if (forTerminal_ && rows.lineBreaks_) {
    // Rows gathered apart were measured as they came; only these few are redone.
    TableRows shown;
    std::vector<std::string> row;
    rows.walk([&](std::size_t, std::string_view text, std::size_t) { row.push_back(Shown(text)); },
              [&] {
                shown.Add(row);
                row.clear();
              });
    // Replacing rows before widen runs makes the column widths follow the text that will be
    // printed, not the text that came in.
    rows = std::move(shown);
  }
  widen(rows);
  // The first batch is taken over whole; append is needed only when there are rows to join it to.
  if (rows_.empty()) {
    rows_ = std::move(rows);
  } else {
    rows_.append(std::move(rows));
  }
}

void PrintableTable::appendRows(std::string& out, const TableRows& rows, bool header) const {
  const bool colour = ColorEnabled();
  rows.walk(
      [&](std::size_t column, std::string_view text, std::size_t width) {
        if (header) {
          out += HeaderColor(std::string(text));
        } else if (column == 0 && colour) {
          out += TableContentHeaderColor(std::string(text));
        } else {
          out += text;  // the common, uncoloured cell: no copy of its own
        }
        // Padding is computed from the stored width, not from the text's size, so colour codes and
        // multi-byte characters do not disturb it: a width of 5 in a column of 8 gets 3 blanks,
        // then the gap. The last header column is not padded.
        if (column + 1 < maxSizes_.size() && maxSizes_[column] > width) out.append(maxSizes_[column] - width, ' ');
        out += kGap;
      },
      [&] {
        out += '\n';
        // Checked only after a whole row, so the buffer may pass 64 KiB by part of a row and a
        // write never ends in the middle of one.
        if (out.size() >= kPrintBuffer) {
          writer_.write(out.data(), static_cast<std::streamsize>(out.size()));
          out.clear();
        }
      });
}

void PrintableTable::Print() {
  std::string out;
  out.reserve(kPrintBuffer + 1024);
  if (!headerPrinted_) {
    appendRows(out, header_, true);
    headerPrinted_ = true;
  }
  appendRows(out, rows_, false);
  // Frees the rows for the next batch while maxSizes_ stays, which keeps columns from shrinking
  // between prints.
  rows_.clear();  // printed rows are not kept
  writer_.write(out.data(), static_cast<std::streamsize>(out.size()));
  writer_.flush();
}

}  // namespace kestrix::terminal
