// Punctuation and script, per language: the marks a native reader expects
// (colons, parentheses, quotation marks) used the same way in every text, and
// Chinese in one script only.
// One test instance per language, e.g. Punctuation/Marks.AsTheLanguageWritesThem/zh_Hans.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "unit/i18n/catalogue_file.hpp"

namespace i18n_test {
namespace {

// Each check returns what is wrong with a text, or "" when nothing is.
using Check = std::string (*)(const std::string&);

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool visibleAscii(char c) { return c > ' ' && c < 0x7f; }

// de, es, it, pt: "Name:", never "Name :".
std::string blankBeforeColon(const std::string& text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    if ((text[i] == ':' || text[i] == ';') && blank(text[i - 1])) return "a blank before '" + text.substr(i, 1) + "'";
  }
  return "";
}

// fr: "Nom :", never "Nom:" (a colon inside a word, as in "C:SRC", stays).
std::string noBlankBeforeColon(const std::string& text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c != ':' && c != ';' && c != '!' && c != '?') continue;
    const bool ends = i + 1 == text.size() || blank(text[i + 1]);
    if (ends && !blank(text[i - 1])) return "no blank before '" + text.substr(i, 1) + "'";
  }
  return "";
}

// ja, ko: the half-width marks the rest of the file uses.
std::string fullWidthMarks(const std::string& text) {
  for (const char* mark : {"：", "（", "）", "，"}) {
    if (text.find(mark) != std::string::npos) return std::string("full-width '") + mark + "'";
  }
  return "";
}

// ko: "한도(MB)", the parenthesis against its word; the command marker
// "(Docker)" is a word of its own.
std::string blankBeforeParenthesis(const std::string& text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '(' && (text[i - 1] == ' ' || text[i - 1] == '\t') && text.compare(i, 8, "(Docker)") != 0) {
      return "a blank before '('";
    }
  }
  return "";
}

// zh: "：" in Chinese text; ":" only inside ASCII text ("CONTAINER:SRC_PATH").
std::string halfWidthColon(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ':') continue;
    const bool inAscii = i > 0 && i + 1 < text.size() && visibleAscii(text[i - 1]) && visibleAscii(text[i + 1]);
    if (!inAscii) return "half-width ':' in Chinese text";
  }
  return "";
}

// zh: "（...）"; the command marker "(Docker)" is shown as the help lists it.
std::string halfWidthParentheses(const std::string& text) {
  std::string rest = text;
  for (std::size_t at; (at = rest.find("(Docker)")) != std::string::npos;) rest.erase(at, 8);
  return rest.find_first_of("()") == std::string::npos ? "" : "half-width parentheses in Chinese text";
}

// Ideographs, kana and the CJK marks (U+3000 to U+9FFF, U+FF00 to U+FFEF).
bool cjkAt(const std::string& text, std::size_t i) {
  if (i + 2 >= text.size() || (static_cast<unsigned char>(text[i]) & 0xF0) != 0xE0) return false;
  const char32_t cp = ((static_cast<unsigned char>(text[i]) & 0x0F) << 12) |
                      ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                      (static_cast<unsigned char>(text[i + 2]) & 0x3F);
  return (cp >= 0x3000 && cp <= 0x9FFF) || (cp >= 0xFF00 && cp <= 0xFFEF);
}

// zh, ja: "。" and "、" after Chinese or Japanese, never "." or ","; an
// ellipsis "..." stays as in every language.
std::string asciiMarkAfterCjk(const std::string& text) {
  for (std::size_t i = 0; i + 3 < text.size(); ++i) {
    if (!cjkAt(text, i)) continue;
    const char next = text[i + 3];
    const bool ellipsis = next == '.' && i + 4 < text.size() && text[i + 4] == '.';
    if ((next == ',' || next == ';' || next == '?' || next == '!' || next == '.') && !ellipsis) {
      return "half-width '" + std::string(1, next) + "' after " + text.substr(i, 3);
    }
  }
  return "";
}

const std::map<std::string, std::vector<std::pair<const char*, Check>>>& rules() {
  static const std::map<std::string, std::vector<std::pair<const char*, Check>>> table = {
      {"de_DE", {{"colons", blankBeforeColon}}},
      {"es_ES", {{"colons", blankBeforeColon}}},
      {"fr_FR", {{"colons", noBlankBeforeColon}}},
      {"it_IT", {{"colons", blankBeforeColon}}},
      {"pt_BR", {{"colons", blankBeforeColon}}},
      {"ja_JA", {{"half-width marks", fullWidthMarks}, {"sentence marks", asciiMarkAfterCjk}}},
      {"ko_KR", {{"half-width marks", fullWidthMarks}, {"parentheses", blankBeforeParenthesis}}},
      {"zh_Hans",
       {{"colons", halfWidthColon}, {"parentheses", halfWidthParentheses}, {"sentence marks", asciiMarkAfterCjk}}},
      {"zh_Hant",
       {{"colons", halfWidthColon}, {"parentheses", halfWidthParentheses}, {"sentence marks", asciiMarkAfterCjk}}},
  };
  return table;
}

// Typographic quotation marks, where a file writes its quotes straight.
std::string typographicQuote(const std::string& text) {
  for (const char* mark : {"“", "”", "‘", "’", "„", "«", "»", "「", "」", "『", "』"}) {
    if (text.find(mark) != std::string::npos) return std::string("'") + mark + "' where quotes are straight";
  }
  return "";
}

// Characters written differently in Simplified and Traditional Chinese, as
// "simplified traditional" pairs; both forms are used in no other way.
std::vector<std::pair<std::string, std::string>> scriptPairs() {
  static const char* kPairs =
      "个個 为為 专專 两兩 亲親 仅僅 从從 会會 们們 储儲 关關 内內 册冊 写寫 况況 删刪 别別 创創 务務 动動 "
      "单單 参參 发發 变變 启啟 响響 实實 对對 导導 将將 尝嘗 库庫 应應 开開 强強 当當 录錄 径徑 态態 户戶 "
      "护護 择擇 换換 据據 时時 显顯 暂暫 机機 来來 构構 标標 检檢 档檔 样樣 环環 现現 产產 码碼 确確 种種 "
      "称稱 简簡 组組 织織 终終 绑綁 络絡 统統 继繼 续續 网網 获獲 见見 规規 视視 计計 认認 许許 设設 访訪 "
      "证證 试試 话話 该該 语語 请請 调調 败敗 贴貼 资資 载載 输輸 过過 运運 这這 进進 连連 选選 释釋 钥鑰 "
      "错錯 镜鏡 问問 间間 阅閱 项項 须須 题題 验驗 说說 误誤 讯訊 记記 号號 处處 与與 书書 区區 体體 线線 "
      "结結 数數 无無 旧舊 条條 业業 东東 级級 执執 扩擴 压壓 满滿 历歷 块塊 长長 门門 车車 页頁 风風 广廣 "
      "帮幫 虚虛 杂雜 盖蓋 览覽 觉覺 阶階 际際 险險 难難 预預 领領 类類 驻駐 适適 达達 边邊";
  std::vector<std::pair<std::string, std::string>> pairs;
  std::istringstream in(kPairs);
  for (std::string pair; in >> pair;) {
    EXPECT_EQ(pair.size(), 6u) << "not two three-byte characters: " << pair;
    pairs.emplace_back(pair.substr(0, 3), pair.substr(3));
  }
  return pairs;
}

class Marks : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    catalogue = readCatalogueFile(GetParam());
    ASSERT_FALSE(catalogue.empty());
  }
  std::vector<CatalogueEntry> catalogue;
};

TEST_P(Marks, AsTheLanguageWritesThem) {
  ASSERT_TRUE(rules().count(GetParam())) << "no punctuation rules for " << GetParam();
  for (const CatalogueEntry& entry : catalogue) {
    const std::string text = languageOnly(entry.translation, "X");
    for (const auto& [name, check] : rules().at(GetParam())) {
      const std::string wrong = check(text);
      EXPECT_EQ(wrong, "") << GetParam() << " (" << name << "): " << entry.translation;
    }
  }
}

TEST_P(Marks, QuotesAreStraightLikeTheRestOfTheFile) {
  bool straight = false;
  for (const CatalogueEntry& entry : catalogue) {
    straight = straight || entry.translation.find_first_of("\"'") != std::string::npos;
  }
  if (!straight) GTEST_SKIP() << GetParam() << " writes no straight quotes";
  for (const CatalogueEntry& entry : catalogue) {
    EXPECT_EQ(typographicQuote(entry.translation), "") << GetParam() << ": " << entry.translation;
  }
}

INSTANTIATE_TEST_SUITE_P(Punctuation, Marks, ::testing::ValuesIn(translatedLocales()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(ChineseScripts, SimplifiedAndTraditionalDoNotMix) {
  const auto pairs = scriptPairs();
  const std::pair<const char*, bool> catalogues[] = {{"zh_Hans", true}, {"zh_Hant", false}};
  for (const auto& [locale, simplified] : catalogues) {
    for (const CatalogueEntry& entry : readCatalogueFile(locale)) {
      for (const auto& [simple, traditional] : pairs) {
        const std::string& foreign = simplified ? traditional : simple;
        EXPECT_EQ(entry.translation.find(foreign), std::string::npos)
            << locale << " uses " << foreign << " (" << (simplified ? simple : traditional)
            << " in its script): " << entry.translation;
      }
    }
  }
}

// The checks above, on texts made to break them.
TEST(PunctuationChecks, SeeWhatAReaderWouldSee) {
  EXPECT_NE(blankBeforeColon("Name : web"), "");
  EXPECT_EQ(blankBeforeColon("Name: web"), "");
  EXPECT_NE(noBlankBeforeColon("Nom: web"), "");
  EXPECT_NE(noBlankBeforeColon("SYNTAXE:\n"), "");
  EXPECT_EQ(noBlankBeforeColon("Nom : web ; voir https://x"), "");
  EXPECT_NE(fullWidthMarks("使用法："), "");
  EXPECT_EQ(fullWidthMarks("使用法: (docker が必要)"), "");
  EXPECT_NE(blankBeforeParenthesis("응답 대기 중 (3초)..."), "");
  EXPECT_EQ(blankBeforeParenthesis("응답 대기 중(3초)..."), "");
  EXPECT_EQ(blankBeforeParenthesis("뒤에 (Docker)가 표시된 명령"), "");

  EXPECT_NE(halfWidthColon(" || 创建时间: "), "");
  EXPECT_NE(halfWidthColon("X: 'pull' 不是已注册的命令。"), "");
  EXPECT_EQ(halfWidthColon("CONTAINER:SRC_PATH 用法："), "");
  EXPECT_NE(halfWidthParentheses("内存限制 (MB)"), "");
  EXPECT_EQ(halfWidthParentheses("后面标有 (Docker) 的命令（需要 docker）"), "");
  EXPECT_NE(asciiMarkAfterCjk("已完成."), "");
  EXPECT_NE(asciiMarkAfterCjk("请更正,然后重试"), "");
  EXPECT_EQ(asciiMarkAfterCjk("正在检查本地 Docker 配置..."), "");
  EXPECT_EQ(asciiMarkAfterCjk("正在获取证书...\n已完成。"), "");

  EXPECT_NE(typographicQuote("映像名称“web”无效"), "");
  EXPECT_NE(typographicQuote("映像檔名稱「web」無效"), "");
  EXPECT_EQ(typographicQuote("镜像名称 \"web\" 无效"), "");
}

}  // namespace
}  // namespace i18n_test
