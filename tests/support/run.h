// Transcript harness: runs the built zellora binary against a simulated pack
// with scripted keys, and renders its coloured output for comparison.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace zl::test {

// The console's clearing sequence and the pause prompt, as the program
// writes them.
inline constexpr char kClear[] = "\x1b[H\x1b[2J";
inline constexpr char kPrompt[] = "Press any key to continue . . . ";
// How the program's hints tell to try it on the simulator, in the words of
// the system's shell.
#ifdef _WIN32
inline constexpr char kTrySimulator[] = "set ZELLORA_SIM=bq40z50, then zellora";
#else
inline constexpr char kTrySimulator[] = "ZELLORA_SIM=bq40z50 zellora";
#endif

// The program's last sequence after it wrote colours, at every way out.
inline constexpr char kResetAtExit[] = "\x1b[0m";

struct RunResult {
  int exit_code = -1;   // -1 when the process did not exit normally
  std::string out;      // raw stdout, escape sequences included
  std::string trace;    // the ZELLORA_TRACE file
  std::string err;      // stderr (run_command only)
};

// The whole of a file ("" when it cannot be read).
std::string read_file(const std::string& path);

// Writes scenario text to a fresh temporary file and returns its path.
std::string write_scenario(const std::string& text);

// Scenario files written for one test, removed with it.
struct ScenarioFiles {
  std::vector<std::string> paths;
  std::string file(const std::string& text) {
    paths.push_back(write_scenario(text));
    return paths.back();
  }
  ~ScenarioFiles();
};

// Runs zellora with ZELLORA_SIM=sim (model name or scenario path),
// CLICOLOR_FORCE=1, a fresh trace file and `keys` on stdin (closed after).
// extra_env entries are NAME, VALUE pairs. A run is killed after 60 s.
// program: another copy of the binary to run (empty: the one built).
RunResult run_zellora(const std::string& sim, const std::string& keys,
                      const std::vector<std::pair<std::string, std::string>>& extra_env = {},
                      const std::string& program = {});

// A run with command-line arguments, standard error captured, and colour
// (CLICOLOR_FORCE=1) only when asked for. ZELLORA_SIM is set to sim unless
// sim is empty; ZELLORA_TRACE to a fresh file; env entries come on top and
// replace those of the same name (an empty value unsets it).
RunResult run_command(const std::vector<std::string>& args, const std::string& sim, const std::string& keys,
                      bool colour = false, const std::vector<std::pair<std::string, std::string>>& env = {});

// Raw output without its control sequences (ESC [ parameters final byte:
// the colour and clearing sequences the console writes, and a terminal's).
std::string plain(const std::string& raw);

// Renders ANSI output as text with colour markers: {G} {C} {R} {M} {Y} {W}
// stand before a printed character whose colour differs from the previous
// printed character's; {CLS} stands for a screen clear. Colour changes with
// no character printed after them leave no marker, except at the very end,
// where the colour left in force is shown as a final marker when it differs.
// A reset at the very end (the way out) is left out.
std::string styled(const std::string& raw);

// The screen a menu item printed: from the last screen clear before the
// last pause prompt up to that prompt, as styled text (the screen sets its
// first colour itself, so the cut starts with a marker; the trailing marker
// is the pause's red).
std::string last_screen(const RunResult& r);

// The part of a page from `from` (included) up to the next `to` (excluded),
// or a "<no ...>" text when either is missing.
std::string between(const std::string& page, const std::string& from, const std::string& to);

// The lines of a trace that start with the given event name (after the
// time stamp), e.g. "HidSmbus_WriteRequest" or "Sleep", stamps removed.
std::vector<std::string> trace_events(const std::string& trace, const std::string& prefix);

// The bus accesses and sleeps of a report, condensed from its trace: "wXX"
// read word, "bXX" read block (its second read left out), "WXX=VVVV" write
// word, "WXX=VVVV" for a block write of two bytes (with "?count" when its
// count is not 2), and a number for each Sleep. Taken from the second
// discovery of the run (the one before the report) to the next.
std::string paced_accesses(const std::string& trace);

}  // namespace zl::test
