/*
 * Reads a script file, parses its single expression and evaluates each call in it against a fixed
 * table of functions. importscript checks the import depth, the file's kind, size and bytes, then
 * hands the text to a parser, whose expression() recurses through argument lists and passes each
 * call to callfunction as soon as its arguments are parsed. callfunction binds the arguments to
 * the table's parameters and dispatches, with Import recursing back into importscript. A
 * thread-local depth bounds imports; the parser's own counter bounds call nesting. Every error
 * ends in env->fail with the script's name and line.
 */
#include "libs/avisynth/script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <strings.h>

// Gives an empty string when no file is known, otherwise " (name, line N)" to append to a message.
std::string fswhere::text() const {
  if (file.empty()) return "";
  return " (" + file + ", line " + std::to_string(line) + ")";
}

namespace {

// A script is one expression: calls nest a few levels deep, and a script is a few lines. The
// bounds keep a hostile script from exhausting the stack or the memory.
constexpr int maxnesting = 100;             // calls inside calls
// Bounds the depth of importscript calls open on one thread, not the total number of imports.
constexpr int maximports = 16;              // scripts importing scripts
// 1048576 bytes; importscript reads one byte more so that a larger file can be told from one of
// exactly this size.
constexpr long long maxscriptbytes = 1 << 20;

struct paramdef {
  const char* name;
  char type;           // 's' string, 'i' integer, 'f' number, 'b' logical
  // callfunction refuses a positional argument that reaches such a parameter, so in each list the
  // positional parameters must come before the named ones.
  bool named = false;  // only by name (name=value), never by position
};

struct funcdef {
  const char* name;
  std::vector<paramdef> params;
};

// The parameter order is the index the source functions read their arguments at (a[0], a[1] ...),
// and callfunction dispatches on these exact spellings.
const std::vector<funcdef>& functions() {
  static const std::vector<funcdef> table = {
      {"Import", {{"path", 's'}}},
      {"Y4MSource", {{"file", 's'}}},
      // FFMS2's own names for its output size, scaler and constant frame rate; by name only,
      // as the arguments FFMS2 puts before them (track, cache ...) are not ours.
      {"FFVideoSource",
       {{"source", 's'}, {"width", 'i', true}, {"height", 'i', true}, {"resizer", 's', true},
        {"fpsnum", 'i', true}, {"fpsden", 'i', true}}},
      {"BlankClip",
       {{"length", 'i'}, {"width", 'i'}, {"height", 'i'}, {"fps", 'f'}, {"fps_denominator", 'i'},
        {"pixel_type", 's'}, {"color_yuv", 'i'}}},
      {"TestPattern",
       {{"length", 'i'}, {"width", 'i'}, {"height", 'i'}, {"fps", 'f'}, {"fps_denominator", 'i'},
        {"cut", 'i'}}},
  };
  return table;
}

const char* typetext(char t) {
  switch (t) {
    case 's': return "a string";
    case 'i': return "an integer";
    case 'f': return "a number";
    case 'b': return "true or false";
    default: return "a value";
  }
}

// 'f' also takes an integer, so fps=25 passes, while 'i' refuses 25.0.
bool fits(char t, const fsvalue& v) {
  switch (t) {
    case 's': return v.type() == fsvalue::string;
    case 'i': return v.type() == fsvalue::integer;
    case 'f': return v.type() == fsvalue::integer || v.type() == fsvalue::real;
    case 'b': return v.type() == fsvalue::boolean;
    default: return false;
  }
}

// ---- the parser ------------------------------------------------------------------------

struct parser {
  fsenvcore* env;
  std::string text;
  std::string file;     // the script's name for messages
  std::string dir;      // its folder, for relative source names
  size_t pos = 0;
  int line = 1;
  // Raised by each expression that starts with a name, so true and false count too.
  int nesting = 0;  // calls open around the current position

  // Takes an explicit line so that an unclosed string is reported at its opening quote rather than
  // where the scan stopped.
  [[noreturn]] void error(const std::string& what, int atline) {
    env->fail("Script error: " + what + " (" + file + ", line " + std::to_string(atline) + ")");
  }
  [[noreturn]] void error(const std::string& what) { error(what, line); }

  // Skips blanks, line ends and comments.
  void skip() {
    // A comment runs up to its line end but leaves the '\n' for the next turn, which counts the
    // line.
    while (pos < text.size()) {
      char c = text[pos];
      if (c == '\n') {
        line++;
        pos++;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        pos++;
      } else if (c == '#') {
        while (pos < text.size() && text[pos] != '\n') pos++;
      } else {
        break;
      }
    }
  }

  // Skips first, so callers can test the next token and find pos on it.
  bool at(char c) {
    skip();
    return pos < text.size() && text[pos] == c;
  }

  std::string describe() {
    skip();
    if (pos >= text.size()) return "the end of the script";
    char c = text[pos];
    if (std::isprint((unsigned char)c)) return std::string("\"") + c + "\"";
    return "an unreadable character";
  }

  void expect(char c) {
    if (!at(c)) error(std::string("expected \"") + c + "\" but found " + describe());
    pos++;
  }

  static bool identstart(char c) { return std::isalpha((unsigned char)c) || c == '_'; }
  static bool identchar(char c) { return std::isalnum((unsigned char)c) || c == '_'; }

  static bool nonascii(char c) { return (unsigned char)c >= 0x80; }

  // A name; one that runs on into a letter outside ASCII ("TestPättern") is said whole, with
  // that letter, rather than cut before it.
  std::string ident() {
    size_t b = pos;
    while (pos < text.size() && identchar(text[pos])) pos++;
    // For "TestPättern", pos stops at the first byte of "ä"; l takes its UTF-8 continuation bytes
    // (10xxxxxx) and e runs on over "tern", so the whole name and the whole letter are quoted.
    if (pos < text.size() && nonascii(text[pos])) {
      size_t e = pos, l = pos + 1;
      while (l < text.size() && nonascii(text[l]) && ((unsigned char)text[l] & 0xC0) == 0x80) l++;
      while (e < text.size() && (identchar(text[e]) || nonascii(text[e]))) e++;
      error("the name \"" + text.substr(b, e - b) + "\" holds \"" + text.substr(pos, l - pos) +
            "\", which is no ASCII letter; names are made of the letters A-Z, digits and _");
    }
    return text.substr(b, pos - b);
  }

  fsvalue number() {
    size_t b = pos;
    bool neg = false;
    // Called on a digit, sign, '$' or '.'; "-$10" gives -16 and ".5" gives 0.5.
    if (text[pos] == '-' || text[pos] == '+') {
      neg = text[pos] == '-';
      pos++;
    }
    // hexadecimal: $FF or 0xFF
    bool hex = false;
    if (pos < text.size() && text[pos] == '$') {
      hex = true;
      pos++;
    } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
      hex = true;
      pos += 2;
    }
    if (hex) {
      size_t d = pos;
      while (pos < text.size() && std::isxdigit((unsigned char)text[pos])) pos++;
      // At most 8 digits keep the value within 32 bits; $108080 gives 1081472.
      if (pos == d || pos - d > 8) error("bad hexadecimal number \"" + text.substr(b, pos - b) + "\"");
      long long v = std::strtoll(text.substr(d, pos - d).c_str(), nullptr, 16);
      return fsvalue((int)(neg ? -v : v));
    }
    size_t d = pos;
    while (pos < text.size() && std::isdigit((unsigned char)text[pos])) pos++;
    bool real = false;
    if (pos < text.size() && text[pos] == '.') {
      real = true;
      pos++;
      while (pos < text.size() && std::isdigit((unsigned char)text[pos])) pos++;
    }
    std::string s = text.substr(b, pos - b);
    // A lone "-" (no digit) or "." (no digit around the point) is refused; "12." is accepted as
    // 12.0.
    if (pos == d || (real && pos == d + 1)) error("bad number \"" + s + "\"");
    // A name character right after the digits, as in "12abc", is reported with that one character:
    // bad number "12a".
    if (pos < text.size() && identchar(text[pos])) error("bad number \"" + s + text[pos] + "\"");
    if (real) return fsvalue(std::strtod(s.c_str(), nullptr));
    errno = 0;
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    // errno catches overflow of long long, the range check that of int; the sign is in s, so
    // -2147483648 passes and 2147483648 does not.
    if (errno || v > 2147483647LL || v < -2147483648LL) error("number " + s + " is too large");
    return fsvalue((int)v);
  }

  // No escapes: a string ends at the next quote and may not span lines.
  fsvalue string() {
    int startline = line;
    pos++;  // opening quote
    size_t b = pos;
    while (pos < text.size() && text[pos] != '"') {
      if (text[pos] == '\n') error("string not closed before the end of the line", startline);
      pos++;
    }
    if (pos >= text.size()) error("string not closed before the end of the script", startline);
    std::string s = text.substr(b, pos - b);
    pos++;
    return fsvalue(env->keep(s));
  }

  fsvalue expression() {
    skip();
    if (pos >= text.size()) error("expected a value but found the end of the script");
    char c = text[pos];
    if (c == '"') return string();
    if (std::isdigit((unsigned char)c) || c == '-' || c == '+' || c == '$' || c == '.') return number();
    if (!identstart(c)) error("expected a value but found " + describe());
    int callline = line;
    // Checked before the name is read; the nest guard lowers the count again however expression
    // leaves.
    if (nesting >= maxnesting)
      error("calls nested more than " + std::to_string(maxnesting) + " deep");
    struct nest {
      int& n;
      explicit nest(int& k) : n(k) { n++; }
      ~nest() { n--; }
    } inside(nesting);
    std::string name = ident();
    // true and false take no argument list; a "(" after them is left for script() to report.
    if (strcasecmp(name.c_str(), "true") == 0) return fsvalue(true);
    if (strcasecmp(name.c_str(), "false") == 0) return fsvalue(false);
    std::vector<std::pair<std::string, fsvalue>> args;
    // A name without parentheses is a call with no arguments, as in BlankClip alone.
    if (at('(')) {
      pos++;
      if (!at(')')) {
        for (;;) {
          skip();
          std::string argname;
          // Looks ahead for name=; without '=' pos and line go back, so the identifier is parsed
          // again as a call, as in Import(BlankClip). at() may have crossed line ends, hence the
          // line too.
          size_t save = pos;
          int saveline = line;
          if (pos < text.size() && identstart(text[pos])) {
            std::string id = ident();
            if (at('=')) {
              pos++;
              argname = id;
            } else {
              pos = save;
              line = saveline;
            }
          }
          // Arguments are evaluated at once, left to right, before the outer call.
          fsvalue v = expression();
          args.emplace_back(argname, v);
          if (at(',')) {
            pos++;
            continue;
          }
          if (at(')')) break;
          error("expected \",\" or \")\" in the arguments of " + name + " but found " + describe());
        }
      }
      // Both ways here leave pos on ')': the test before the loop or the break inside it.
      pos++;  // ')'
    }
    // Messages point at the line of the function's name, not of its closing parenthesis.
    fswhere where{file, callline};
    return callfunction(env, name, args, where, dir);
  }

  // Comments and blank lines may follow the expression; anything else fails.
  fsvalue script() {
    fsvalue v = expression();
    skip();
    if (pos < text.size())
      error("only one expression is allowed in a script, but " + describe() + " follows it");
    return v;
  }
};

// Splits only at '/'.
std::string basename(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

}  // namespace

fsvalue importscript(fsenvcore* env, const std::string& path) {
  // A script that imports itself would never end. The count lives in the static TLS block
  // (initial-exec), not in a block of its own allocated at the first use on each thread: the
  // leak checker of our sanitizer build misreads such blocks of a loaded library and crashes.
  thread_local int depth __attribute__((tls_model("initial-exec"))) = 0;
  if (depth >= maximports)
    env->fail("Import: scripts nested more than " + std::to_string(maximports) + " deep at \"" +
              path + "\"");
  // Lowers the depth again on every exit, a failure included.
  struct guard {
    guard() { depth++; }
    ~guard() { depth--; }
  } g;
  if (env->stopasked()) env->fail("Import: \"" + path + "\" not read, the run was stopped");
  // A FIFO would wait for a writer, a device such as /dev/zero would never end.
  const std::string kind = notregular(path);
  if (!kind.empty()) env->fail("Import: \"" + path + "\" is " + kind + ", not a script file");
  std::ifstream in(path, std::ios::binary);
  if (!in) env->fail("Import: can't open \"" + path + "\"");
  env->noteread(path);
  // gcount tells how many bytes came; reaching the end early is not bad(), so a short file is read
  // whole.
  std::string text(maxscriptbytes + 1, '\0');
  in.read(text.data(), (std::streamsize)text.size());
  if (in.bad()) env->fail("Import: can't read \"" + path + "\"");
  text.resize((size_t)in.gcount());
  if ((long long)text.size() > maxscriptbytes)
    env->fail("Import: \"" + path + "\" is larger than " + std::to_string(maxscriptbytes >> 20) +
              " MB; a script is one expression of a few lines");
  // A NUL byte would cut a name given in the script for the system, and no text holds one.
  if (const size_t nul = text.find('\0'); nul != std::string::npos) {
    const long line = 1 + (long)std::count(text.begin(), text.begin() + (std::ptrdiff_t)nul, '\n');
    env->fail("Script error: the script holds a NUL byte; a script is a text file (" + basename(path) + ", line " +
              std::to_string(line) + ")");
  }
  parser p;
  p.env = env;
  p.text = std::move(text);
  p.file = basename(path);
  size_t slash = path.rfind('/');
  // Keeps the trailing slash so callfunction can prefix it: in "clips/a.avs", Import("b.avs")
  // opens "clips/b.avs", relative to the script, not to the working folder.
  p.dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return p.script();
}

fsvalue callfunction(fsenvcore* env, const std::string& name,
                     const std::vector<std::pair<std::string, fsvalue>>& args, const fswhere& at,
                     const std::string& scriptdir) {
  const funcdef* f = nullptr;
  // Case-insensitive, so blankclip(...) finds BlankClip.
  for (const auto& s : functions())
    if (strcasecmp(s.name, name.c_str()) == 0) f = &s;
  if (!f) env->fail("Script error: there is no function named \"" + name + "\"" + at.text());
  // The table's spelling, used for messages and for the dispatch below.
  std::string fname = f->name;

  std::vector<fsarg> bound(f->params.size());
  size_t next = 0;
  // Once a named argument is seen, no positional one may follow.
  bool named = false;
  for (const auto& [argname, value] : args) {
    size_t i;
    if (argname.empty()) {
      if (named)
        env->fail("Script error: " + fname + ": a positional argument follows a named one" + at.text());
      // FFVideoSource("a", "b") fails with "takes at most 1 argument without a name", as its
      // second parameter is by name only; Y4MSource("a", "b") with "takes at most 1 argument".
      if (next >= f->params.size() || f->params[next].named) {
        const size_t n = next;  // the parameters by position come first
        env->fail("Script error: " + fname + " takes at most " + std::to_string(n) + " argument" +
                  (n == 1 ? "" : "s") + (n < f->params.size() ? " without a name" : "") + at.text());
      }
      i = next++;
    } else {
      named = true;
      // Names match case-insensitively and may name a positional parameter too; BlankClip(100,
      // length=5) then fails as given twice.
      for (i = 0; i < f->params.size(); i++)
        if (strcasecmp(f->params[i].name, argname.c_str()) == 0) break;
      if (i == f->params.size())
        env->fail("Script error: " + fname + " has no argument named \"" + argname + "\"" + at.text());
    }
    if (bound[i].given)
      env->fail("Script error: " + fname + ": argument \"" + f->params[i].name + "\" is given twice" +
                at.text());
    if (!fits(f->params[i].type, value))
      env->fail("Script error: " + fname + ": argument \"" + f->params[i].name + "\" must be " +
                typetext(f->params[i].type) + at.text());
    bound[i].given = true;
    bound[i].value = value;
  }

  if (fname == "Import") {
    if (!bound[0].given) env->fail("Script error: Import needs the script's file name" + at.text());
    std::string p = bound[0].value.asstring();
    // An absolute path stays as it is; a relative one is taken from the calling script's folder.
    if (!p.empty() && p[0] != '/') p = scriptdir + p;
    return importscript(env, p);
  }
  if (fname == "Y4MSource") return y4msource(env, bound, at, scriptdir);
  if (fname == "FFVideoSource") return ffvideosource(env, bound, at, scriptdir);
  if (fname == "BlankClip") return blankclip(env, bound, at);
  // Every table entry not matched above is TestPattern.
  return testpattern(env, bound, at);
}
