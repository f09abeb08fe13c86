/*
 * Holds the settings file's key table and keyword tables, and the small functions that take a line
 * apart by them. A reader upper-cases a line and finds its key with inifilekey, which gives its
 * index. It then reads a number from inivaluecolumn on, a path with inipath from the line as read,
 * or a keyword with iniwordvalue against one of the five inikeyword tables.
 */
#include "common/inifile.h"

#include <cstring>

// The 43 entries fill the array exactly. A key's index is its position here, so any reader acting
// on the index depends on this order.
const char* const inifilekeys[inifilekeycount] = {
    "*INFILE",       "*OUTFILE",       "*FRAMES",      "*BITRATE",     "*MAXBITRATE",
    "*PREVIEW",      "*PROFILE",       "*ASPECT",      "*CQ_MAXBITRATE", "*CQ_PFACTOR",
    "*CQ_BFACTOR",   "*CQ",            "*LOGFILE",     "*LASTIFRAME",  "*ADAPTIVEMATRIX",
    "*PULLDOWN",     "*MASK_SHIFT",    "*MASK_VALUE",  "*CPU",         "*GOP",
    "*DC_PREC",      "*SCANMETHOD",    "*TIMECODE",    "*MATRIX",      "*CUSTOMMATRIX",
    "*BIAS",         "*CLOSEDGOPS",    "*NOVBV",       "*NOSCD",       "*CHAPTER",
    "*INTERLACED",   "*AUTOGOP",       "*TFF",         "*BFF",         "*WAIT",
    "*NOSEQ_ENDCODE", "*SHUTDOWN",     "*ZONE",        "*LUMGAIN",     "*VBVSIZE",
    "*INTRAMATRIX",  "*INTERMATRIX",   "*SCDFILE"};

namespace {
constexpr iniword profilewords[] = {{"FAST", 1}, {"NORM", 2}, {"GOOD", 2}, {"BEST", 4}};
// Both orders of a ratio give the same value, and "2:21" is also taken as 2.21:1.
constexpr iniword aspectwords[] = {{"1:1", 1},    {"3:4", 2},    {"4:3", 2},
                                   {"9:16", 3},   {"16:9", 3},   {"1:2.21", 4},
                                   {"2.21:1", 4}, {"2:21", 4}};
constexpr iniword cpuwords[] = {{"AUTO", 0}, {"MMX", 1},   {"SSE2", 2},
                                {"SSE3", 3}, {"SSSE3", 4}, {"SSE4", 5}};
constexpr iniword scanwords[] = {{"ZIGZAG", 1}, {"ALT", 2}};
constexpr iniword matrixwords[] = {
    {"MPEGSTD", 16}, {"MPEG", 1},     {"KJLOW", 12},    {"KJ", 2},       {"NOTCH", 3},
    {"TGN", 4},      {"MIRDO1CD", 5}, {"TOLV1", 6},     {"HVSGOOD", 7},  {"HVSBETTER", 8},
    {"HVSBEST", 9},  {"ZELMAT6", 10}, {"ZELMAT7", 11},  {"KIV1", 13},    {"KIV2", 14},
    {"KIV3", 15}};
// The count is deduced from the array's length, so a table and its count cannot disagree.
template <size_t n>
constexpr inikeyword keyword(int column, int limit, const iniword (&words)[n]) {
  return {column, limit, words, (int)n};
}
}  // namespace

// For example, "*PROFILE" is 8 long, so its words start at column 10. Start positions 1..66 then
// cover columns 10..75.
const inikeyword iniprofile = keyword(10, 66, profilewords);
const inikeyword iniaspect = keyword(9, 71, aspectwords);
const inikeyword inicpu = keyword(5, 71, cpuwords);
const inikeyword iniscan = keyword(12, 64, scanwords);
const inikeyword inimatrix = keyword(8, 65, matrixwords);

// Each key is compared over its own length only, so text after the key does not matter.
// "*CQ_MAXBITRATE 5000" gives index 8 before "*CQ" at 11 is reached. A line shorter than a key
// does not match that key.
int inifilekey(const std::string& upper) {
  for (int k = 0; k < inifilekeycount; ++k)
    if (upper.compare(0, std::strlen(inifilekeys[k]), inifilekeys[k]) == 0) return k;
  return -1;
}

int inivaluecolumn(const char* key) {
  // The length rule would give column 10 for "*CHAPTER".
  if (std::strcmp(key, "*CHAPTER") == 0) return 9;
  return (int)std::strlen(key) + 2;
}

// Columns are inclusive. inicolumns("AB", 1, 4) gives "AB  ", and from greater than to gives "".
std::string inicolumns(const std::string& line, int from, int to) {
  std::string t;
  for (int c = from; c <= to; ++c) {
    size_t i = static_cast<size_t>(c - 1);
    t.push_back(i < line.size() ? line[i] : ' ');
  }
  return t;
}

bool inipath(const std::string& raw, size_t keylength, std::string& path) {
  // The value starts at its first character that is no blank, from one character after the
  // key on: the blanks that align it (the front end writes values from column 19) are not
  // part of its 500 characters.
  const size_t start = raw.find_first_not_of(' ', keylength + 1);
  // A key followed by nothing but blanks gives an empty path, which is accepted.
  if (start == std::string::npos) {
    path.clear();
    return true;
  }
  // Anything but blanks from the 501st character on refuses the path. A 500-character path
  // followed by blanks is accepted.
  if (raw.find_first_not_of(' ', start + 500) != std::string::npos) return false;
  const std::string v = raw.substr(start, 500);
  // v starts with a non-blank, so find_last_not_of always finds a character and only trailing
  // blanks are removed.
  path = v.substr(0, v.find_last_not_of(' ') + 1);
  return true;
}

int iniwordvalue(const std::string& upper, const inikeyword& k) {
  std::string text = inicolumns(upper, k.column, inikeywordlastcol);
  // Positions form the outer loop, so the leftmost match wins whatever the list order. The p + n
  // check keeps a word from being compared past the text's end. For example, with "*ASPECT 16:9",
  // "1:1" fails at the first position, and then "16:9" matches and gives 3.
  for (int p = 0; p < k.limit && p < static_cast<int>(text.size()); ++p) {
    for (int w = 0; w < k.count; ++w) {
      size_t n = std::strlen(k.words[w].text);
      if (p + n <= text.size() && text.compare((size_t)p, n, k.words[w].text) == 0) return k.words[w].value;
    }
  }
  return -1;
}
