#pragma once
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace kestrix::terminal {

class Table {
 public:
  virtual ~Table() = default;
  virtual void Add(std::vector<std::string> cells) = 0;
  virtual void Print() = 0;
};

// Header once, then the rows added since the last Print; three blanks after
// every cell, widths measured on the uncoloured text and never shrinking.
// Each cell is measured once, when added, and a Print is one write.
class PrintableTable : public Table {
 public:
  PrintableTable(std::ostream& writer, std::vector<std::string> headers);
  void Add(std::vector<std::string> cells) override;
  void Print() override;

 private:
  struct Row {
    std::vector<std::string> cells;
    std::vector<std::size_t> widths;
  };
  Row measured(std::vector<std::string> cells);
  void appendLine(std::string& out, const Row& row, bool header) const;

  std::ostream& writer_;
  Row header_;
  bool headerPrinted_ = false;
  std::vector<std::size_t> maxSizes_;
  std::vector<Row> rows_;
};

}  // namespace kestrix::terminal
