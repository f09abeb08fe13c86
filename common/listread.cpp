/*
 * Reads numbers list-directed from lines given by a linesource: a text gives one line, and a file
 * gives lines cut by readline. listreader pulls lines on demand, and nexttoken splits them at
 * blanks, commas and line ends. getint and getreal then parse each token with parseint or
 * parsereal. beginread must precede a read so that it starts on a fresh line. readints and
 * readreals make one read over a text, and whynonumber words why a refused token is no number.
 */
#include "common/listread.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace {

bool isseparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; }
bool isdigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

linesource textsource(const std::string& text) {
  bool given = false;
  // given is held by the mutable lambda, so each copy of the source gives the text once and then
  // 0.
  return [text, given](std::string& line) mutable {
    if (given) return 0;
    given = true;
    line = text;
    return 1;
  };
}

int readline(std::FILE* f, std::string& line, size_t maxlen, bool* cut) {
  line.clear();
  bool any = false;
  // Characters past maxlen + 1 that are not blanks: pending as one CR may still end the line.
  bool lost = false;
  int pendingcr = 0;
  for (;;) {
    int c = std::fgetc(f);
    if (c == EOF) {
      if (std::ferror(f)) return -1;
      // A last line without a line end is still returned. Only an end of file with nothing read
      // gives 0.
      if (!any) return 0;
      break;
    }
    any = true;
    if (c == '\n') break;
    // Up to maxlen + 1 characters are kept. The extra character shows whether the cut fell on a
    // blank or a line-end CR.
    if (line.size() <= maxlen) {
      line.push_back(c == '\t' ? ' ' : static_cast<char>(c));
    } else {
      // Past the kept characters, a CR followed by any further character counts as lost, because
      // only a CR right before the line end belongs to that end.
      if (pendingcr) lost = true;
      pendingcr = c == '\r';
      if (c != ' ' && c != '\t' && c != '\r') lost = true;
    }
  }
  // A CR before the line end belongs to the line end; one more character was kept so that a
  // CR right after the cut is still seen as such.
  if (!line.empty() && line.back() == '\r' && line.size() <= maxlen) line.pop_back();
  if (line.size() > maxlen) {
    const char c = line[maxlen];
    // For example, with maxlen 3, "abc\r" keeps "abc\r" with no CR pending, so it is not lost and
    // is cut to "abc". With "abc\r\r", the second CR is pending, and the line counts as cut.
    if (c != ' ' && !(c == '\r' && !pendingcr)) lost = true;
    line.resize(maxlen);
  }
  if (cut) *cut = lost;
  return 1;
}

// Only the FILE pointer is held, so the file must stay open while the source is used.
linesource filesource(std::FILE* f, size_t maxlen) {
  return [f, maxlen](std::string& line) { return readline(f, line, maxlen); };
}

// The value is built in a long long that stops just past INT_MAX + 1. This lets "-2147483648"
// pass, while "2147483648" fails at the final check. An empty token, a bare sign or a blank inside
// gives false.
bool parseint(const std::string& t, int& value) {
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  if (i == t.size()) return false;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (!isdigit(t[i])) return false;
    v = v * 10 + (t[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (neg) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  value = static_cast<int>(v);
  return true;
}

// A D or d exponent is rewritten as e for strtof, so "1.5D3" reads as 1500. "5." and ".5" pass,
// while "." alone fails because it has no mantissa digits.
bool parsereal(const std::string& t, float& value) {
  // [sign] digits [. [digits]] | [sign] . digits, then [e|E|d|D [sign] digits]
  size_t i = 0;
  std::string norm;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) norm.push_back(t[i++]);
  int mant = 0;
  while (i < t.size() && isdigit(t[i])) norm.push_back(t[i++]), ++mant;
  if (i < t.size() && t[i] == '.') {
    norm.push_back(t[i++]);
    while (i < t.size() && isdigit(t[i])) norm.push_back(t[i++]), ++mant;
  }
  if (mant == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
    norm.push_back('e');
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) norm.push_back(t[i++]);
    int exp = 0;
    while (i < t.size() && isdigit(t[i])) norm.push_back(t[i++]), ++exp;
    if (exp == 0) return false;
  }
  if (i != t.size()) return false;
  errno = 0;
  float v = std::strtof(norm.c_str(), nullptr);
  // An underflow is still finite and is kept.
  if (!std::isfinite(v)) return false;  // beyond the float range
  value = v;
  return true;
}

void listreader::beginread() { haveline_ = false; }

listresult listreader::nexttoken(std::string& token) {
  // token_ is cleared first so that lasttoken is "" when the lines run out or fail.
  token_.clear();
  for (;;) {
    if (!haveline_) {
      int r = src_(line_);
      if (r < 0) return listfail;
      if (r == 0) return listend;
      haveline_ = true;
      pos_ = 0;
    }
    while (pos_ < line_.size() && isseparator(line_[pos_])) ++pos_;
    if (pos_ < line_.size()) break;
    haveline_ = false;  // the value goes on on the next line
  }
  size_t start = pos_;
  while (pos_ < line_.size() && !isseparator(line_[pos_])) ++pos_;
  // pos_ is left on the separator after the token, which is where commanumber looks.
  token = token_ = line_.substr(start, pos_ - start);
  return listok;
}

std::string listreader::commanumber() const {
  // For example, on the line "2,9 5" after the token "2", pos_ stands on ',' and the result is
  // "2,9".
  if (!haveline_ || pos_ + 1 >= line_.size() || line_[pos_] != ',' || !isdigit(line_[pos_ + 1])) return "";
  size_t end = pos_ + 1;
  while (end < line_.size() && !isseparator(line_[end])) ++end;
  return token_ + line_.substr(pos_, end - pos_);
}

listresult listreader::getint(int& value) {
  std::string token;
  listresult r = nexttoken(token);
  if (r != listok) return r;
  // On listbad the token is still consumed, so a following call reads the value after it.
  return parseint(token, value) ? listok : listbad;
}

listresult listreader::getreal(float& value) {
  std::string token;
  listresult r = nexttoken(token);
  if (r != listok) return r;
  return parsereal(token, value) ? listok : listbad;
}

namespace {
template <typename T>
listresult readvalues(const std::string& text, T* values, int count, std::string* failed, bool nocomma) {
  listreader rd(textsource(text));
  rd.beginread();
  for (int i = 0; i < count; ++i) {
    T v = 0;
    listresult r;
    if constexpr (std::is_integral_v<T>) r = rd.getint(v);
    else r = rd.getreal(v);
    // values[i] is written only after a successful read, so slots from the failing one on are
    // untouched.
    if (r != listok && failed) *failed = rd.lasttoken();
    if (r != listok) return r;
    values[i] = v;
  }
  if (nocomma) {
    // Only the last value is checked, since a comma between earlier values is a separator.
    if (std::string c = rd.commanumber(); !c.empty()) {
      if (failed) *failed = c;
      return listbad;
    }
  }
  return listok;
}
}  // namespace

listresult readints(const std::string& text, int* values, int count, std::string* failed, bool nocomma) {
  return readvalues(text, values, count, failed, nocomma);
}

listresult readreals(const std::string& text, float* values, int count, std::string* failed, bool nocomma) {
  return readvalues(text, values, count, failed, nocomma);
}

void dropbom(std::string& first) {
  if (first.compare(0, 3, "\xEF\xBB\xBF") == 0) first.erase(0, 3);
}

std::string whynonumber(const std::string& token, bool integer) {
  if (token.empty()) return "has no value";
  // (A comma never stands inside a value of a list read: there it separates two.)
  if (const size_t comma = token.find(','); comma != std::string::npos) {
    if (integer) return "is no whole number (it has a comma)";
    std::string point = token;
    // Only the first comma is replaced. "1,2,3" becomes "1.2,3", which parsereal refuses, and so
    // gives "is no number". A token with an exponent is not offered as a decimal comma.
    point[comma] = '.';
    float r = 0.0f;
    if (point.find_first_of("eEdD") == std::string::npos && parsereal(point, r))
      return "has a decimal comma (a number takes a decimal point: " + point + ")";
    return "is no number (it has a comma)";
  }
  const size_t digits = token[0] == '+' || token[0] == '-' ? 1 : 0;
  const bool alldigits = digits < token.size() && token.find_first_not_of("0123456789", digits) == std::string::npos;
  float r = 0.0f;
  // parseint accepts every other all-digit token, so one refused here can only be too large, as
  // "3000000000" is.
  if (integer && alldigits) return "is too large for a whole number (at most 2147483647)";
  if (integer && parsereal(token, r)) return "is no whole number (it has a decimal point or an exponent)";
  if (integer) return "is no whole number";
  // An all-digit real fails only by passing the float range, for example a 40-digit number.
  if (alldigits) return "is too large for a number";
  return "is no number";
}
