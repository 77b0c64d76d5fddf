#include "kestrix-cli-sdk/kestrix/terminal/table.hpp"

#include <gtest/gtest.h>

#include <sstream>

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
