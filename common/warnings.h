// The encoder's warnings (and the two lines of a run the front end reads besides them: the
// average reached against the one asked, and the last line) as one catalogue: each kind with its
// fields, the line the encoder writes from them and the point the front end's status line makes
// of them. The encoder writes each line from here; run by the front end it writes after each
// one a kind line, the kind and its fields, from which the front end builds its point through
// the same catalogue. So a line reworded here changes nothing the front end relies on, and a
// point reworded here is the front end's at once.
//
// Texts are templates over the fields:
//   {name}           the field's value ("" when the warning has no such field)
//   {name/}          the same, its file name alone (what follows the last '/')
//   {?name:text}     text when the field is neither empty nor "0" (text may hold templates)
//   {!name:text}     text when it is empty or "0"
//   {#name:one|many} one when the field is "1", else many
//   {parts}          the parts' lines (or points), "; " between them
// A kind marked grouped has a point that begins "GOP {gop}": the front end says the points of
// such a kind that differ only in that number once ("GOPs 3, 7 and 12 over the VBV buffer").
//
// A new warning: a kind in the enum below, its row in warnings.cpp (same order), and at the
// place that says it warningline(kind, {{"field", value}, ...}) where the text was built.
#pragma once

#include <string>
#include <vector>

enum warningkinds : int {
  // Settings and switches.
  wclamped,          // a value out of its range, brought into it
  wunknownword,      // a keyword that is none of the known ones
  wclampedrest,      // more values of one list out of range
  wmaskvalue,        // a mask fill value outside a byte
  wcpuabove,         // *CPU above what the processor has
  wnoswitch,         // a word of the command line that is no switch
  wnosetting,        // a settings file without one setting
  winifileineffect,  // the program folder's settings file read beside the switches
  wotherinput,       // the same file for another input: that input's lines left out
  wbnoaverage,       // -b beside a run at a constant quantiser
  wbiasnoeffect,     // -bias beside a run at a constant quantiser
  wvbvsizeclamped,   // *VBVSIZE out of range
  wmatrixclamped,    // custom matrix entries outside 1..255
  wfactorrange,      // a quantiser factor that leaves 1..31
  wmaxabovelevel,    // a maximum bitrate above the level's
  wvbvabovelevel,    // *VBVSIZE above the level's buffer
  // The source against the switches.
  wshapenotgiven,     // a 4:3 source flagged 16:9 by default
  wshapemismatch,     // the source's shape against the aspect flagged
  wcodedprogressive,  // an interlaced source coded progressive
  wfieldorder,        // interlaced with the other field first
  wpulldownunfit,     // pulldown asked of a source not at 23.976
  wchapternegative,   // chapter file: negative frame numbers
  wchapterabove,      // chapter file: frame numbers past the last
  wclipover,          // a clip longer than the frames the encoder keeps
  wfirstframe,        // the first frame brought into the clip
  // The stream a run writes.
  wnodvd,          // no DVD stream: its parts are the rules broken (the r... kinds)
  wvbvbroken,      // a constant-quantiser stream that breaks its VBV buffer
  wgopover,        // a GOP accepted over a limit
  wgoptries,       // a GOP accepted after the most codings
  wdamaged,        // frames the source's decoder reported damaged
  wsourcechanged,  // the source changed after the run opened it
  wplanmissed,     // the two-pass plan misses the average asked
  wpass2stopped,   // the log of a second pass that was stopped
  wpass2empty,     // the same, before its first GOP
  wscdcut,         // a scene-change list that could not be cut back
  wcountdown,      // the end countdown's thread did not start
  // The rules of a stream that is no DVD stream (parts of wnodvd).
  rfilm,         // 23.976 without pulldown
  rrate,         // a rate of neither system
  rpulldownpal,  // pulldown on a PAL picture
  rsize,         // a picture size of neither system at a rate of one
  rsizeeither,   // a picture size of neither system at a rate of neither
  rlevel,        // not Main Level
  rmaximum,      // a maximum above 9800
  rautogop,      // automatic GOPs too long
  rgop,          // a fixed GOP too long
  raspect,       // an aspect other than 4:3 and 16:9
  rnarrow,       // 16:9 on a picture not 720 or 704 wide
  rdcprecision,  // 11-bit DC precision
  // Lines of a run that are no warning.
  iaverage,   // INFO: the average reached, off the one asked by more than 2 %
  isummary,   // the last line: the stream
  inostream,  // the last line: no stream
  warningkindcount
};

// One row of the catalogue.
struct warningform {
  const char* kind;   // its name in a kind line
  const char* line;   // the text after "WARNING, " (or "*** INFO, "), a template
  const char* point;  // the front end's point, a template
  bool stream;        // about the stream the run wrote (said first)
  bool grouped;       // see above
};
// The row of a kind (null for none). Rows may be changed (tests reword a line or a point).
warningform* warningformof(int kind);

struct warningfield {
  std::string name, value;
};
// A warning: its kind, its fields, and its parts (the rules of wnodvd).
struct warningrec {
  int kind = -1;
  std::vector<warningfield> fields;
  std::vector<warningrec> parts;
  std::string field(const std::string& name) const;  // "" when there is none
};

// The line and the point of a warning, from its row.
std::string warningtext(const warningrec& w);
std::string warningpoint(const warningrec& w);
// A template over the warning's fields (as the rows' texts are).
std::string warningexpand(const std::string& form, const warningrec& w, bool points = false);

// The kind line of a warning: the kind's name, then each field as name=value, a part as "+" and
// its kind's name followed by its fields, tab between them; '%', tab, CR and LF in a value as
// %25, %09, %0D, %0A. readkindline reads one back (false for a line of no known kind).
std::string kindline(const warningrec& w);
bool readkindline(const std::string& line, warningrec& w);

// The encoder's side: the text of a warning (its line), kept with its kind line so that
// kindlinefor finds it again when the line is written (any thread).
std::string cataloguedtext(const warningrec& w);
std::string kindlinefor(const std::string& text);
// " WARNING, " and the text of a new warning of the kind.
std::string warningline(int kind, std::vector<warningfield> fields, std::vector<warningrec> parts = {});
// The same without the mark: a part, or a text with a mark of its own (" *** INFO, ").
warningrec warningof(int kind, std::vector<warningfield> fields, std::vector<warningrec> parts = {});

// The variable under which the front end starts the encoder: with it set (to "1"), every
// warning and catalogued line on standard error is followed by its kind line, "ostrel= " and
// the kind line, in one write.
constexpr const char* kindlinesvariable = "OSTREL_KINDLINES";
constexpr const char* kindlinemark = "ostrel= ";
