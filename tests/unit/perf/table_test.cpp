#include "kestrix-cli-sdk/kestrix/terminal/table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string_view>

#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"

namespace {

using kestrix::terminal::PrintableTable;
using kestrix::terminal::SetColorEnabled;

// Keeps what is written and counts the writes, so a printed table can be held to one.
class CountingBuf : public std::streambuf {
 public:
  int writes = 0;
  const std::string& str() const { return text_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    ++writes;
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    ++writes;
    if (c != traits_type::eof()) text_.push_back(static_cast<char>(c));
    return c;
  }

 private:
  std::string text_;
};

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { SetColorEnabled(false); }
  void TearDown() override { SetColorEnabled(false); }
  CountingBuf buf;
  std::ostream out{&buf};
};

TEST_F(TableTest, PadsToTheWidestCellAndLeavesTheLastColumnUnpadded) {
  PrintableTable t(out, {"Id", "Name", "Routes"});
  t.Add({"g-1", "web", "a.example"});
  t.Add({"g-22", "a-long-name", "b"});
  t.Print();
  EXPECT_EQ(buf.str(),
            "Id     Name          Routes   \n"
            "g-1    web           a.example   \n"
            "g-22   a-long-name   b   \n");
  EXPECT_EQ(buf.writes, 1);
}

TEST_F(TableTest, WidthCountsColumnsNotBytesAndIgnoresColour) {
  struct Case {
    std::string cell;
    std::string line;  // the first row as printed, padded to the "Status" header
  };
  const Case cases[] = {
      {"ok", "x   ok       |   \n"},
      {"\xe6\x97\xa5\xe6\x9c\xac", "x   \xe6\x97\xa5\xe6\x9c\xac     |   \n"},  // two wide characters
      {"caf\xc3\xa9", "x   caf\xc3\xa9     |   \n"},                            // two-byte character
      {"\x1b[1;31mred\x1b[0m", "x   \x1b[1;31mred\x1b[0m      |   \n"},         // colour takes no column
      {"\xff\xfe", "x   \xff\xfe       |   \n"},                                // malformed: a column a byte
  };
  for (const auto& c : cases) {
    std::ostringstream o;
    PrintableTable t(o, {"A", "Status", "B"});
    t.Add({"x", c.cell, "|"});
    t.Print();
    EXPECT_EQ(o.str(), "A   Status   B   \n" + c.line) << c.cell;
  }
}

TEST_F(TableTest, HeaderOnceAndWidthsNeverShrinkAcrossPrints) {
  PrintableTable t(out, {"Id", "Name"});
  t.Add({"a-very-long-id", "x"});
  t.Print();
  t.Add({"b", "y"});
  t.Print();
  t.Print();  // nothing added: nothing written
  EXPECT_EQ(buf.str(),
            "Id               Name   \n"
            "a-very-long-id   x   \n"
            "b                y   \n");
}

TEST_F(TableTest, EmptyTablePrintsTheHeaderAndExtraCellsArePrintedUnpadded) {
  std::ostringstream o;
  PrintableTable t(o, {"Id", "Name"});
  t.Print();
  EXPECT_EQ(o.str(), "Id   Name   \n");
  t.Add({"1", "n", "extra", "more"});
  t.Add({"2"});
  t.Print();
  EXPECT_EQ(o.str(),
            "Id   Name   \n"
            "1    n   extra   more   \n"
            "2    \n");
}

// Rows of ASCII cells of the given lengths, and the table they must print
// as: each cell padded to the widest of its column (but the last header
// column), three blanks after each.
struct Sized {
  std::vector<std::vector<std::size_t>> rows;
  static std::string cell(std::size_t row, std::size_t column, std::size_t length) {
    return std::string(length, static_cast<char>('a' + (row * 7 + column) % 26));
  }
  std::string printed(const std::vector<std::string>& headers) const {
    std::vector<std::size_t> widest;
    for (const auto& h : headers) widest.push_back(h.size());
    for (const auto& r : rows)
      for (std::size_t c = 0; c < r.size() && c < widest.size(); ++c) widest[c] = std::max(widest[c], r[c]);
    std::string out;
    auto line = [&](const std::vector<std::string>& cells) {
      for (std::size_t c = 0; c < cells.size(); ++c) {
        out += cells[c];
        if (c + 1 < widest.size()) out.append(widest[c] - std::min(widest[c], cells[c].size()), ' ');
        out += "   ";
      }
      out += '\n';
    };
    line(headers);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::vector<std::string> cells;
      for (std::size_t c = 0; c < rows[r].size(); ++c) cells.push_back(cell(r, c, rows[r][c]));
      line(cells);
    }
    return out;
  }
};

TEST_F(TableTest, RowsGatheredApartPrintAsRowsAddedOneByOne) {
  // Empty cells, cells longer than any block (in the last column, which is
  // not padded), and enough rows to fill many blocks and the print buffer.
  Sized sized;
  const std::size_t lengths[] = {0, 1, 7, 40, 3, 0, 12};
  const std::size_t longer[] = {4095, 4096, 5000, 70000};
  for (std::size_t r = 0; r < 3000; ++r) {
    std::vector<std::size_t> row;
    for (std::size_t c = 0; c < 2 + r % 3; ++c) row.push_back(lengths[(r * 5 + c * 3) % std::size(lengths)]);
    if (r % 400 == 0) row.resize(r % 800 == 0 ? 1 : 5, 2);  // fewer and more cells than the header
    if (r % 700 == 5) row.back() = longer[r % std::size(longer)];
    sized.rows.push_back(row);
  }
  const std::vector<std::string> headers = {"Id", "Name", "Routes"};
  const std::string want = sized.printed(headers);

  // In three batches, the last one a single row, after one row of its own.
  PrintableTable gathered(out, headers);
  kestrix::terminal::TableRows batch;
  for (std::size_t r = 0; r < sized.rows.size(); ++r) {
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < sized.rows[r].size(); ++c) cells.push_back(Sized::cell(r, c, sized.rows[r][c]));
    if (r == 0) {
      gathered.Add(cells);
      continue;
    }
    batch.Add(cells);
    if (r == 1000 || r == sized.rows.size() - 2 || r == sized.rows.size() - 1) gathered.Add(std::move(batch));
  }
  gathered.Print();
  EXPECT_TRUE(buf.str() == want);
  EXPECT_EQ(buf.str().size(), want.size());
  // Written through the buffer: in several writes, never one per row.
  EXPECT_GT(buf.writes, 1);
  EXPECT_LT(buf.writes, 3000);
}

TEST_F(TableTest, DroppedRowsLeaveNoTraceAndViewsNeedNoCopies) {
  PrintableTable t(out, {"Id", "Name"});
  kestrix::terminal::TableRows rows;
  rows.Add({std::string_view("a-very-long-id-that-would-widen"), "x"});
  EXPECT_EQ(rows.size(), 1u);
  rows.clear();  // the list turned out unreadable
  EXPECT_TRUE(rows.empty());
  t.Add(std::move(rows));
  t.Print();
  const std::string name = "web";
  kestrix::terminal::TableRows more;
  more.Add({std::string_view(name).substr(0, 2), "", "extra"});
  t.Add(std::move(more));
  t.Print();
  EXPECT_EQ(buf.str(),
            "Id   Name   \n"
            "we      extra   \n");
}

TEST_F(TableTest, ColourOnBoldensHeaderAndFirstColumnWithoutChangingWidths) {
  SetColorEnabled(true);
  std::ostringstream o;
  PrintableTable t(o, {"Id", "Name"});
  t.Add({"g-1", "web"});
  t.Print();
  EXPECT_EQ(o.str(),
            "\x1b[1;38mId\x1b[0m    \x1b[1;38mName\x1b[0m   \n"
            "\x1b[1;36mg-1\x1b[0m   web   \n");
}

}  // namespace
