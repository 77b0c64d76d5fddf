#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::terminal {

// Rows of a table: each cell is measured once, as it is added, and its text
// kept with the others in blocks that are filled one after another, so the
// rows grow without ever being copied to a larger buffer. Rows gathered apart
// from a table reach it in one piece or not at all: a list that turns out
// to be unreadable half way shows no rows.
class TableRows {
 public:
  // A cell may be up to 4 GiB long (std::length_error beyond).
  void Add(std::initializer_list<std::string_view> cells);
  void Add(const std::vector<std::string>& cells);
  std::size_t size() const { return rowEnds_.size(); }
  bool empty() const { return rowEnds_.empty(); }
  void clear();

 private:
  friend class PrintableTable;
  struct Cell {
    std::uint32_t size;   // bytes of its text
    std::uint32_t width;  // columns it takes on the terminal
  };
  template <class It>
  void add(It first, It last);
  void append(TableRows&& more);
  // visit(column, text, width) for each cell, then endRow() after each row.
  template <class Visit, class EndRow>
  void walk(Visit visit, EndRow endRow) const;

  // A cell's text lies in the last block when it fitted there, else at the
  // start of the next one: walking the cells in order finds every text.
  std::vector<std::string> blocks_;
  std::deque<Cell> cells_;
  std::vector<std::size_t> rowEnds_;  // one past each row's last cell
  std::vector<std::size_t> widest_;   // the widest cell of each column
  bool lineBreaks_ = false;           // some cell holds a line feed or carriage return
};

class Table {
 public:
  virtual ~Table() = default;
  virtual void Add(std::vector<std::string> cells) = 0;
  virtual void Add(TableRows rows) = 0;
  virtual void Print() = 0;
};

// Header once, then the rows added since the last Print; three blanks after
// every cell, widths measured on the uncoloured text and never shrinking.
// Each cell is measured once, when added. A Print is written through one
// buffer of 64 KiB: one write for any table that fits in it. For a terminal
// (forTerminal) every cell is shown with Shown, so that no name can
// forge a row; elsewhere cells go out byte for byte.
class PrintableTable : public Table {
 public:
  PrintableTable(std::ostream& writer, std::vector<std::string> headers, bool forTerminal = false);
  void Add(std::vector<std::string> cells) override;
  void Add(TableRows rows) override;
  void Print() override;

 private:
  void widen(const TableRows& rows);
  void appendRows(std::string& out, const TableRows& rows, bool header) const;

  std::ostream& writer_;
  bool forTerminal_;
  TableRows header_;
  bool headerPrinted_ = false;
  std::vector<std::size_t> maxSizes_;  // one per header cell
  TableRows rows_;
};

}  // namespace kestrix::terminal
