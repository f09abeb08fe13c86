// The catalogue of the encoder's warnings: its templates, its kind lines, and its rows.
#include "common/warnings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// Each form of a template over a warning's fields, a missing field as empty.
TEST(warnings, templates) {
  const warningrec w = warningof(wclamped, {{"file", "/a b/c.y4m"}, {"one", "1"}, {"two", "2"}, {"zero", "0"}});
  struct row {
    const char* form;
    const char* text;
  } rows[] = {
      {"{file} and {missing}.", "/a b/c.y4m and ."},
      {"{file/}", "c.y4m"},
      {"[{?one:one {two}}][{?zero:zero}][{?missing:missing}]", "[one 2][][]"},
      {"[{!one:one}][{!zero:not {zero}}][{!missing:none}]", "[][not 0][none]"},
      {"{one} {#one:frame|frames}, {two} {#two:frame|frames}", "1 frame, 2 frames"},
      {"{?one:a {?two:b {!missing:c}}}", "a b c"},
      {"an open {brace", "an open {brace"},
  };
  for (const row& r : rows) EXPECT_EQ(warningexpand(r.form, w), r.text) << r.form;
  // {parts}: the parts' lines, or their points, "; " between them.
  const warningrec nodvd =
      warningof(wnodvd, {}, {warningof(rlevel, {{"level", "MP@HL"}}), warningof(rdcprecision, {{"bits", "11"}})});
  EXPECT_EQ(warningtext(nodvd),
            "this stream is no DVD stream: level MP@HL (a DVD is MP@ML, Main Level, which a DVD picture size and frame "
            "rate give); DC precision 11 bits (a DVD takes 8 to 10): -dc_prec 10");
  EXPECT_EQ(warningpoint(nodvd), "no DVD stream: level MP@HL, a DVD is MP@ML; dc precision 11, a DVD takes 8 to 10");
}

// A kind line carries the kind, its fields and its parts whole, whatever the values hold (tabs,
// line ends, '%', '=', '+'); a line of no known kind, or a field without '=', is none.
TEST(warnings, kindlinesreadback) {
  const warningrec w = warningof(wnodvd, {{"odd", "a\tb\r\nc%25d=e+f"}},
                                 {warningof(rmaximum, {{"kbits", "13000"}, {"from", "+x"}}), warningof(rlevel, {})});
  const std::string line = kindline(w);
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  warningrec back;
  ASSERT_TRUE(readkindline(line, back)) << line;
  EXPECT_EQ(back.kind, wnodvd);
  EXPECT_EQ(back.field("odd"), "a\tb\r\nc%25d=e+f");
  ASSERT_EQ(back.parts.size(), 2u);
  EXPECT_EQ(back.parts[0].kind, rmaximum);
  EXPECT_EQ(back.parts[0].field("from"), "+x");
  EXPECT_EQ(back.parts[1].kind, rlevel);
  EXPECT_EQ(warningtext(back), warningtext(w));
  for (const char* bad : {"", "nosuchkind\tx=1", "clamped\tnoequals", "clamped\t+nosuchpart"}) {
    warningrec r;
    EXPECT_FALSE(readkindline(bad, r)) << bad;
  }
}

// Every kind has its row: a name of its own, a line and a point; a grouped kind's point begins
// with its GOP. A text made through the catalogue finds its kind line again, from any thread.
TEST(warnings, everykindhasitsrow) {
  std::set<std::string> names;
  for (int k = 0; k < warningkindcount; ++k) {
    const warningform* f = warningformof(k);
    ASSERT_NE(f, nullptr) << k;
    EXPECT_TRUE(names.insert(f->kind).second) << f->kind;
    EXPECT_GT(std::string(f->line).size(), 0u) << f->kind;
    EXPECT_GT(std::string(f->point).size(), 0u) << f->kind;
    if (f->grouped) {
      EXPECT_EQ(std::string(f->point).rfind("GOP {gop}", 0), 0u) << f->kind;
    }
  }
  EXPECT_EQ(warningformof(warningkindcount), nullptr);
  EXPECT_EQ(warningformof(-1), nullptr);
  const std::string line = warningline(wmatrixclamped, {{"count", "1"}});
  EXPECT_EQ(line, " WARNING, custom matrix: 1 entry outside 1..255, clamped");
  EXPECT_EQ(kindlinefor(line.substr(10)), "matrixclamped\tcount=1");
  EXPECT_EQ(kindlinefor("a text the catalogue did not make"), "");
}
