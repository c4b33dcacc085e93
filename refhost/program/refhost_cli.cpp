// refhost: the command-line Ostrel stand-in. It loads the Bendwise module,
// builds a scene from the user's files, runs the command as the Ostrel menu
// would, and writes the result as a scene document, an SVG picture and an OBJ.
#include "refhost/program/refhost_cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "refhost/files/curve_output.h"
#include "refhost/files/file_error.h"
#include "refhost/files/file_output.h"
#include "refhost/program/fit_job.h"
#include "refhost/files/input_files.h"
#include "refhost/files/obj_curve.h"
#include "refhost/program/progress.h"
#include "refhost/program/plugin_path.h"
#include "refhost/files/scene_document.h"
#include "refhost/files/svg_picture.h"
#include "refhost/files/text_encoding.h"
#include "refhost/text/utf8_path.h"
#include "refhost/host/uuid_text.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
#endif

namespace bendwise {
namespace {

// A failed fit or a fault of the run gives 1. Bad usage, unreadable input and running out of
// memory give 2. A dialog that was cancelled is not a failure and ends with 0.
constexpr int exit_done = 0, exit_failed = 1, exit_bad_input = 2;

// Said when an allocation fails anywhere in refhost (an address-space limit,
// ulimit -v, or a machine out of memory). Written with fputs: the message
// must not need memory of its own. Outputs are staged files, removed as the
// stack unwinds, so nothing was written.
void say_out_of_memory() {
  std::fputs("refhost: ran out of memory (the process's address-space or memory limit, or the machine's memory); "
             "nothing was written\n",
             stderr);
}

// A reason to stop with exit status 2 (bad usage or input); the text is printed as it stands.
struct bad_input {
  // The struct does not derive from std::exception, so a handler for that type does not catch it.
  // program() and run_version() catch it by its own type and pass the text through printable() on
  // the way out.
  std::string text;
};

// The option values' checks, with messages that say what is wanted. The text
// is decimal: no hexadecimal, no spaces, nothing after the number.
CLI::Validator positive_distance() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double v = 0;
        const char* end = text.data() + text.size();
        // from_chars takes no leading space or plus sign and stops at the first character it can't
        // use, so the pointer test below is what refuses "2mm" and "0x10" (read as 0, stopped at
        // the x). A value such as 1e999 is consumed whole but flagged as out of range, and so gets
        // its own message.
        const auto r = std::from_chars(text.data(), end, v, std::chars_format::general);
        const std::string quoted = "'" + printable(excerpt(text, 40)) + "'";
        if (r.ptr != end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
          return quoted + " is not a number";
        if (r.ec == std::errc::result_out_of_range)
          return quoted + " is out of range; give a distance greater than 0 and below 1.8e308";
        // from_chars also reads "inf" and "nan" as numbers, so they reach this point without an
        // error and have to be refused here.
        if (!std::isfinite(v)) return quoted + " is not a finite number; give a distance greater than 0";
        if (!(v > 0)) return printable(text) + " is not greater than 0; give a distance greater than 0";
        return std::string();
      },
      "DISTANCE > 0");
}

CLI::Validator whole_number() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        long long v = 0;
        const char* end = text.data() + text.size();
        // from_chars does not accept a plus sign, so one is stepped over: "+12" is read as 12. A
        // lone "+" leaves nothing to read and is refused below as not a number.
        const char* from = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
        const auto r = std::from_chars(from, end, v);
        const std::string quoted = "'" + printable(excerpt(text, 40)) + "'";
        if (r.ptr != end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) || from == end)
          return quoted + " is not a whole number";
        // The text is read into a wider type than the dialog's 32-bit count. So 3000000000 parses
        // and is reported as out of range instead of as something that isn't a number.
        if (r.ec == std::errc::result_out_of_range || v < INT32_MIN || v > INT32_MAX)
          return quoted + " is out of range; the dialog takes a count from -2147483648 to 2147483647";
        return std::string();
      },
      "COUNT");
}

// An option's value that names nothing (--json '') is refused, not read as
// the option left out.
CLI::Validator not_empty() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return text.empty() ? std::string("the value is empty; give a value or leave the option out") : std::string();
      },
      "");
}

int language_of(const std::string& lang) { return lang == "ja" ? language_japanese : language_english; }

std::unique_ptr<plugin_module> load_plugin(const std::string& path) {
  // An empty path stands for "not given" and starts the default search. Load errors are turned
  // into bad_input, so that they end with status 2 and a hint on how to name the module.
  const std::string p = path.empty() ? default_plugin_path() : path;
  try {
    return std::make_unique<plugin_module>(p);
  } catch (const std::exception& e) {
    throw bad_input{std::string("cannot load the plug-in: ") + e.what() +
                    " (give its path with --plugin or $BENDWISE_PLUGIN)"};
  }
}

bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (a == b) return true;  // (equivalent() refuses to compare two devices)
  const fs::path pa = path_of(a), pb = path_of(b);
  // When both files exist their identity is compared, so two links to one file count as the same.
  // Otherwise only the paths can be compared: they are made absolute and normalised, so that
  // "a/../b.svg" matches "b.svg" although neither has been written yet.
  if (fs::exists(pa, ec) && fs::exists(pb, ec)) return fs::equivalent(pa, pb, ec);
  return fs::weakly_canonical(fs::absolute(pa), ec) == fs::weakly_canonical(fs::absolute(pb), ec);
}

// Refuses, before anything runs, an output that would overwrite an input or
// that names a folder that does not exist.
void check_output(const std::string& out, const std::vector<std::string>& inputs, const char* option) {
  if (out.empty() || out == "-") return;  // "-": standard output
  for (const std::string& in : inputs)
    if (same_file(out, in))
      throw bad_input{std::string(option) + " " + out + " would overwrite the input " + in +
                      (std::string(option) == "-o" ? "; use --in-place to replace it" : "")};
  namespace fs = std::filesystem;
  std::error_code ec;
  // Made absolute before the parent is taken: a bare name such as "out.svg" has an empty parent
  // path, which would fail the folder test below, while the absolute path yields the working
  // directory.
  const fs::path dir = fs::absolute(path_of(out), ec).parent_path();
  if (!fs::is_directory(dir, ec)) throw bad_input{out + ": the folder " + name_of(dir) + " does not exist"};
  if (fs::is_directory(path_of(out), ec)) throw bad_input{out + ": is a folder, not a file"};
}

// The command line parser writes into these fields by reference, and run_fit only reads them. An
// empty optional or string means the option was not given. For flatten that marker is 0, which a
// user can't pass, since positive_distance() refuses it.
struct fit_options {
  std::vector<std::string> inputs;
  std::optional<int> segments;
  std::optional<double> tolerance;
  bool interactive = false, no_points = false, no_handles = false, timings = false;
  bool quiet = false, keep_going = false, offered = false;
  std::string tolerance_mode;  // "both", "points"; empty: by the input's kind
  std::string aspect;          // the picture's: "equal", "fit"; empty: by the inputs' kind
  std::string lang = "en", json, svg, obj, view = "xy", plugin, columns, output, format, select;
  double flatten = 0;
};

// The format of -o: --format, else the extension; "-" (standard output)
// without --format: SVG when every input is a drawing, else text.
curve_format output_format(const fit_options& o, const gathered_inputs& g) {
  if (o.format == "svg") return curve_format::svg;
  if (o.format == "csv") return curve_format::csv;
  if (o.format == "txt") return curve_format::text;
  if (o.output == "-") {
    // The built-in sample is entered as a polyline text source, so with no inputs at all "-"
    // produces text. A single input that is not a drawing is enough to make it text too.
    bool drawings = !g.sources.empty();
    for (const input_source& s : g.sources) drawings = drawings && s.format == input_format::svg;
    return drawings ? curve_format::svg : curve_format::text;
  }
  const std::optional<curve_format> f = curve_format_of(o.output);
  return f ? *f : curve_format::text;  // (run_fit refuses a name without a format before anything runs)
}

// The bytes of -o: curves as vector data. One SVG drawing as the only input
// comes back as itself with its curves in place; anything else as a new drawing.
std::string curve_output(const fit_options& o, const gathered_inputs& g, const std::vector<fit_report>& reports) {
  // The selection holds pointers to the caller's vectors and must not outlive them. Reports and
  // targets are expected in the same order, entry k of one belonging to entry k of the other, as
  // run_fit builds them.
  curve_selection sel;
  sel.reports = &reports;
  sel.targets = &g.targets;
  sel.sources = &g.sources;
  for (std::size_t k = 0; k < reports.size(); ++k) sel.which.push_back(k);
  const curve_format f = output_format(o, g);
  if (f != curve_format::svg) return curves_table(sel, f);
  // In the one-file-per-input case run_fit passes a single source, so each drawing comes back as
  // itself. Several drawings written to one file fail this test and become a new drawing.
  if (g.sources.size() == 1 && g.sources[0].format == input_format::svg) {
    try {
      // A drawing that can't be written back becomes bad input, hence status 2. This happens while
      // outputs are being staged, before the commit, so no other output of the run has been put in
      // place.
      return drawing_with_curves(g.sources[0], sel);
    } catch (const std::runtime_error& e) {
      throw bad_input{"-o " + o.output + ": cannot write " + g.sources[0].name + " back with its curves: " + e.what()};
    }
  }
  // The view option, offered for the picture, also picks the plane of a new drawing. Anything but
  // "xz" and "yz" means xy.
  return curves_drawing(sel, o.view == "xz" ? curve_plane::xz : o.view == "yz" ? curve_plane::yz : curve_plane::xy);
}
std::string distances(const fit_report& r) {
  char b[160];
  std::snprintf(b, sizeof b, "points to curve max %.6g, curve to points max %.6g", r.dev.max, r.dev.curve_max);
  return b;
}

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

// Says a note on standard error (nothing with --quiet), the progress bar wiped first.
void say(const std::string& text) {
  // The quiet test is left to the callers: run_fit asks it before the notes but not before its
  // failure messages, so those appear in any case.
  progress::clear_for_output();
  std::cerr << "refhost: " << printable(text) << "\n";
}

// The notes of the readers, each said once a run: the same words for many
// files become one line that names how many.
void say_notes(const gathered_inputs& g) {
  // A vector instead of a map, so that the notes come out in the order in which their texts first
  // appeared.
  std::vector<std::pair<std::string, std::vector<std::string>>> grouped;  // text, files
  for (const std::string& n : g.notes) {
    // A note about a file starts with the file's name, a colon and a space. The longest matching
    // source name wins, because one name followed by a colon could itself be the start of another.
    // A note that matches no source keeps its whole text and an empty file name.
    std::string file, text = n;
    for (const input_source& s : g.sources)
      if (n.compare(0, s.name.size() + 2, s.name + ": ") == 0 && s.name.size() > file.size())
        file = s.name, text = n.substr(s.name.size() + 2);
    auto it = std::find_if(grouped.begin(), grouped.end(), [&](const auto& e) { return e.first == text; });
    // Notes without a file are never merged into an earlier group; each gets a group of its own
    // holding one empty name. That is why the single-file branch below tests the name before
    // printing it.
    if (file.empty() || it == grouped.end()) grouped.push_back({file.empty() ? n : text, {file}});
    else it->second.push_back(file);
  }
  for (const auto& [text, files] : grouped) {
    if (files.size() == 1) {
      say("note: " + (files[0].empty() ? text : files[0] + ": " + text));
    } else {
      say("note: " + std::to_string(files.size()) + " files (" + files[0] + ", " + files[1] +
          (files.size() > 2 ? ", ..." : "") + "): " + text);
    }
  }
  if (g.flattened.size() == 1) {
    char b[80];
    std::snprintf(b, sizeof b, "curves flattened to within %.3g (choose with --flatten)", g.flattened[0].second);
    say("note: " + g.flattened[0].first + ": " + b);
  } else if (g.flattened.size() > 1) {
    // Several drawings share one line that gives the range of their distances: 0.01, 0.05 and 0.02
    // are reported as 0.01 to 0.05.
    double lo = g.flattened[0].second, hi = lo;
    for (const auto& f : g.flattened) lo = std::min(lo, f.second), hi = std::max(hi, f.second);
    char b[200];
    std::snprintf(b, sizeof b,
                  "the curves of %zu drawings flattened to within %g%% of each drawing's size (%.3g to %.3g; choose "
                  "with --flatten)",
                  g.flattened.size(), svg_default_tolerance * 100, lo, hi);
    say(std::string("note: ") + b);
  }
}

// The lines --select picks: the one of that number (from 0, in the order the
// report lists them) or every one of that name.
std::vector<std::size_t> selected_targets(const gathered_inputs& g, const scene_data& scene, const std::string& select) {
  // Returns indices into g.targets, in ascending order and without repeats. No selection means
  // every line. Unlike selected_shape, a name may match several lines, and all of them are taken.
  std::vector<std::size_t> out;
  if (select.empty()) {
    for (std::size_t k = 0; k < g.targets.size(); ++k) out.push_back(k);
    return out;
  }
  // Nine digits fit into any unsigned long, so stoul can't overflow; a longer string of digits is
  // looked up as a name. A short number is a position even if some line bears it as its name.
  bool digits = select.size() <= 9;
  for (char c : select) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    const std::size_t i = static_cast<std::size_t>(std::stoul(select));
    if (i >= g.targets.size())
      throw bad_input{"--select " + select + ": there is no line " + select + " (the inputs hold " +
                      std::to_string(g.targets.size()) + ", counted from 0)"};
    return {i};
  }
  for (std::size_t k = 0; k < g.targets.size(); ++k)
    if (scene.shapes[g.targets[k].shape].name == select) out.push_back(k);
  // The message lists at most 12 lines with their numbers, so that the user can pick one without
  // the error filling the screen.
  if (out.empty()) {
    std::string names;
    for (std::size_t k = 0; k < g.targets.size() && k < 12; ++k)
      names += (k ? ", " : "") + std::to_string(k) + " \"" + scene.shapes[g.targets[k].shape].name + "\"";
    throw bad_input{"--select " + select + ": no line has that name (lines: " + names +
                    (g.targets.size() > 12 ? ", ..." : "") + ")"};
  }
  return out;
}

// Outputs of one file per input: a name with %n (the input's name without
// its folder and extension; %% a percent sign), or a folder (an existing
// one, or a name that ends with a slash) that takes each input's name.
bool per_input(const std::string& out) {
  if (out.empty() || out == "-") return false;
  std::error_code ec;
  // A trailing slash marks a folder even when there is none of that name yet. The folder is not
  // created here: check_output then refuses the file names made from it, since their parent does
  // not exist.
  return out.find("%n") != std::string::npos || out.back() == '/' || out.back() == '\\' ||
         std::filesystem::is_directory(out, ec);
}

std::string stem_of(const std::string& input) {
  // The empty name stands for the built-in sample, as plan_outputs enters it, so a pattern such as
  // "%n.svg" gives "sample.svg".
  if (input.empty()) return "sample";
  if (input == "-") return standard_input_name;
  const std::filesystem::path p(input);
  const std::string stem = p.stem().string();
  return stem.empty() ? p.filename().string() : stem;
}

// The file an input's output goes to. extension: for a folder, what its files end with.
std::string per_input_name(const std::string& out, const std::string& input, const std::string& extension) {
  // Folder case: "out" with the input "data/line.txt" and the extension ".svg" gives
  // "out/line.svg". The slash is added only where the user left it out.
  if (out.find("%n") == std::string::npos) {
    std::string folder = out;
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder + stem_of(input) + extension;
  }
  std::string name;
  // One pass from left to right, where each recognised pair uses up two characters. For the input
  // "data/a.txt", "%n-100%%.svg" becomes "a-100%.svg". Any other percent sign stays as it is, and
  // text that came from the input's name is not scanned again.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '%' && i + 1 < out.size() && out[i + 1] == 'n') name += stem_of(input), ++i;
    else if (out[i] == '%' && i + 1 < out.size() && out[i + 1] == '%') name += '%', ++i;
    else name += out[i];
  }
  return name;
}

// The extension of -o's files in a folder: --format's, else the input's own
// where it names a format of curves, else .svg for a drawing and .txt.
std::string curve_extension(const fit_options& o, const std::string& input) {
  if (!o.format.empty()) return "." + o.format;
  std::string e = std::filesystem::path(input).extension().string();
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The x gives the extension a stem, since std::filesystem sees no extension in a name like
  // ".csv", whose only dot is the first character. "LINE.CSV" was lowered to ".csv" above, so its
  // output also ends in ".csv".
  if (curve_format_of(e.empty() ? std::string() : "x" + e)) return e;
  return ".txt";
}

// Every output of a run, one file or one per input: (option, input index or
// -1 for all, file). Refused before anything runs: names that collide or
// that would overwrite an input.
struct planned_output {
  // Points at a string literal passed in by plan_outputs, so it needs no owner and stays valid for
  // the whole run.
  const char* option;
  long input;
  std::string file;
};

std::vector<planned_output> plan_outputs(const fit_options& o) {
  std::vector<std::string> inputs = o.inputs;
  if (inputs.empty()) inputs.push_back("");  // the built-in sample
  std::vector<planned_output> plan;
  // Adds one option's files to the plan. A plain name gives one entry with input -1. A pattern or
  // folder gives one entry for each input, each checked against the inputs and against everything
  // planned so far, so an early option's file can also stop a later one.
  auto add = [&](const char* option, const std::string& out, auto extension) {
    if (out.empty()) return;
    if (!per_input(out)) {
      check_output(out, o.inputs, option);
      plan.push_back({option, -1, out});
      return;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const std::string file = per_input_name(out, inputs[i], extension(inputs[i]));
      // With a pattern the expanded name has to tell the format, so it is checked for each input.
      // In a folder the extension was supplied by curve_extension, and with --format the name does
      // not matter.
      if (std::string(option) == "-o" && o.format.empty() && !curve_format_of(file))
        throw bad_input{"-o " + out + ": " + file + " does not say the format: end the pattern with .svg, .csv or "
                        ".txt, or give --format"};
      check_output(file, o.inputs, option);
      // For example, "a/line.txt" and "b/line.csv" sent to the folder "out" with --svg would both
      // become "out/line.svg". Both inputs are named in the message so the user can see which ones
      // clash.
      for (const planned_output& p : plan)
        if (p.file == file || same_file(p.file, file))
          throw bad_input{std::string(option) + " " + out + ": the inputs " +
                          (p.input >= 0 ? inputs[static_cast<std::size_t>(p.input)] : std::string("?")) + " and " +
                          inputs[i] + " would both write " + file + "; give them names that differ, or %n in a " +
                          "pattern of folders"};
      plan.push_back({option, static_cast<long>(i), file});
    }
  };
  add("-o", o.output, [&](const std::string& in) { return curve_extension(o, in); });
  add("--svg", o.svg, [](const std::string&) { return std::string(".svg"); });
  add("--obj", o.obj, [](const std::string&) { return std::string(".obj"); });
  add("--json", o.json, [](const std::string&) { return std::string(".json"); });
  // Compares every pair once more across the options, since the plain names above were checked
  // against the inputs alone. Standard output is handled apart from files because it can hold just
  // one output.
  for (std::size_t i = 0; i < plan.size(); ++i)
    for (std::size_t j = i + 1; j < plan.size(); ++j) {
      if (plan[i].file == "-" && plan[j].file == "-")
        throw bad_input{std::string(plan[i].option) + " - and " + plan[j].option +
                        " - both name standard output; give one of them a file"};
      if (plan[i].file != "-" && plan[j].file != "-" && same_file(plan[i].file, plan[j].file))
        throw bad_input{std::string(plan[i].option) + " " + plan[i].file + " and " + plan[j].option + " " +
                        plan[j].file + " name the same file"};
    }
  return plan;
}

// fit's default bound with no count asked: this fraction of the diagonal of
// the line's bounding box (as Inkscape's Simplify takes a threshold relative
// to the selection's size), both ways on drawings, the points' distance on
// samples.
constexpr double default_tolerance = 0.005;

// The diagonal of the axis-aligned box around the points: a box of 3 by 4 by 0 gives 5. No points,
// or points that all coincide, give 0.
double line_size(const std::vector<point3>& p) {
  if (p.empty()) return 0;
  point3 lo = p[0], hi = p[0];
  for (const point3& q : p) {
    lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
    hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
  }
  return std::sqrt((hi.x - lo.x) * (hi.x - lo.x) + (hi.y - lo.y) * (hi.y - lo.y) + (hi.z - lo.z) * (hi.z - lo.z));
}

std::string percent(double fraction) {
  char b[32];
  std::snprintf(b, sizeof b, "%g%%", fraction * 100);
  return b;
}

std::string short_number(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3g", v);
  return b;
}

// Why no count met the bound, with the closest.
std::string unmet_reason(const tolerance_result& found, double bound, tolerance_mode mode) {
  char b[200];
  if (mode == tolerance_mode::both)
    std::snprintf(b, sizeof b, "no count from 1 to %d keeps every point within %g of the curve and the curve within %g "
                  "of the polyline", found.largest, bound, bound);
  else
    std::snprintf(b, sizeof b, "no count from 1 to %d keeps every point within %g of a curve that stays with the "
                  "polyline", found.largest, bound);
  std::string why = b;
  // A closest count of 0 means that every try failed, so there are no distances to quote and the
  // other wording is used.
  if (found.segments > 0)
    why += " (closest: " + std::to_string(found.segments) + (found.segments == 1 ? " segment, " : " segments, ") +
           distances(found.closest) + ")";
  else
    why += " (every count tried failed)";
  return why;
}

// Works in stages whose order matters. Options are checked and output names planned before any
// input is read; then the inputs are read, the module is loaded and each chosen line is run; last,
// all outputs are staged and committed together. A mistake in a name thus costs no fitting time,
// and a failed line can still stop the writing.
int run_fit(const fit_options& o) {
  const clock_type::time_point start = clock_type::now();
  if (!o.output.empty() && o.output != "-" && o.format.empty() && !per_input(o.output) && !curve_format_of(o.output))
    throw bad_input{"-o " + o.output + ": the name does not say the format: .svg (the curves as a drawing), .csv or "
                    ".txt (their Bezier points and handles), or give --format; the picture is --svg, the scene --json"};
  if (o.interactive && std::count(o.inputs.begin(), o.inputs.end(), std::string("-")) > 0)
    throw bad_input{"--interactive reads the answers from standard input, which is an input (-) here; give the "
                    "input as a file"};
  if (std::count(o.inputs.begin(), o.inputs.end(), std::string("-")) > 1)
    throw bad_input{"standard input (-) is given more than once"};
  const std::vector<planned_output> plan = plan_outputs(o);
  // Standard output carries one output at most; the report lines then go to standard error.
  const bool output_to_stdout = o.output == "-" || o.json == "-" || o.svg == "-" || o.obj == "-";
  std::ostream& report_stream = output_to_stdout ? std::cerr : std::cout;

  gathered_inputs g;
  if (o.inputs.empty()) {
    // The sample fills the same structures as a file that was read: one shape, one target and one
    // source with index 0. The code below therefore needs no separate path for it.
    g.scene.shapes.push_back(builtin_sample());
    g.scene.active = {0};
    g.targets.push_back(make_target(0, "(built-in sample)", 0, "(built-in sample)"));
    g.sources.push_back({"", "(built-in sample)", input_format::polyline_text, {}, {}});
  } else {
    input_options io;
    io.columns = o.columns;
    io.flatten = o.flatten;
    // Asked for only with -o, the one output that can write an input drawing back with its curves
    // in place.
    io.keep_svg = !o.output.empty();
    g = gather_inputs(o.inputs, io);
  }
  // Holds positions in g.targets, not shape numbers; a target's own shape field leads to the shape
  // in the scene.
  const std::vector<std::size_t> chosen = selected_targets(g, g.scene, o.select);
  if (!o.quiet) say_notes(g);
  // Has to come before the scene is moved out of g below. The first chosen line becomes active
  // where the inputs named none.
  if (g.scene.active.empty()) g.scene.active = {static_cast<std::int32_t>(g.targets[chosen.front()].shape)};
  const double reading = since(start);

  // Declared ahead of the host and the scene, so that it is destroyed after them: C++ destroys
  // locals in reverse order, and both have worked with what the module handed out.
  const std::unique_ptr<plugin_module> module = load_plugin(o.plugin);
  ref_host host;
  host.serve_module_text(&module->module());
  host.set_language(language_of(o.lang));
  host.log().set_recording(false);  // the program never reads the host's call log
  // g.scene is moved from here on and must not be read again; shapes are reached through scene.
  // The targets and sources in g stay valid and are used to the end.
  ref_scene scene(host, std::move(g.scene));

  // Sized for every target, not just the chosen ones, so that k indexes g.targets and reports
  // alike. Entries of lines that were not selected keep their default values and are never output.
  std::vector<fit_report> reports(g.targets.size());
  std::vector<std::size_t> failures;
  const bool show_bar = !o.quiet && !o.interactive;
  // One bar: the lines when there are several, else the one line's search.
  progress bar(o.segments || o.interactive || o.offered ? "fitting" : "searching", chosen.size() > 1 ? static_cast<long>(chosen.size()) : 0);
  // finish() switches the bar off for good, so the update() calls in the loop can stay
  // unconditional and draw nothing.
  if (!show_bar) bar.finish();
  for (std::size_t n = 0; n < chosen.size(); ++n) {
    const std::size_t k = chosen[n];
    const fit_target& t = g.targets[k];
    // With no count asked, the fewest within the default tolerance relative to the line's size.
    const bool by_default = !o.segments && !o.tolerance && !o.interactive && !o.offered;
    if (o.segments) {
      // The count is not passed to the command directly. It is set as the policy that answers the
      // plug-in's dialog, which has to be in place before run_on_shape below.
      host.set_dialog_policy(answer_dialog({*o.segments}));
    } else if (o.tolerance || by_default) {
      progress search("searching " + t.where, 0);
      // Only a run with a single line shows the search's own bar. With several lines, the outer
      // bar counts them and this one stays off, so the two do not take turns on the same screen
      // line.
      if (chosen.size() > 1 || !show_bar) search.finish();
      // Drawn input bounds both ways; sampled input the points' distance, unless the user says.
      const tolerance_mode mode = o.tolerance_mode == "both"     ? tolerance_mode::both
                                  : o.tolerance_mode == "points" ? tolerance_mode::points
                                  : t.format == input_format::svg ? tolerance_mode::both
                                                                  : tolerance_mode::points;
      // The search gets a description of the shape and works on scratch copies, so the scene holds
      // no trial curves when the real run starts.
      const shape_data shape = scene.shape(t.shape).describe();
      // Taken from world coordinates, so the shape's and the scene's matrices count. A line whose
      // box measures 3 by 4 has a diagonal of 5, which makes the default bound 0.005 * 5 = 0.025.
      const double bound =
          o.tolerance ? *o.tolerance : default_tolerance * line_size(to_point3(world_points(shape, scene.scene_matrix())));
      const tolerance_result found = find_segment_count(*module, shape, scene.scene_matrix(), bound, mode,
                                                        language_of(o.lang), t.where, &search);
      search.finish();
      // Missing the default bound is no failure as long as some count gave a usable curve. If
      // every try failed, found.segments is 0 and the next branch reports the line as failed, even
      // though the user set no bound.
      if (by_default && !found.met && found.segments > 0) {
        // No bound was asked for: the closest count serves, said in a note.
        if (!o.quiet)
          say("note: " + t.where + ": no count keeps it within the default " + percent(default_tolerance) +
              " of its size (" + short_number(bound) + "); the closest, " + std::to_string(found.segments) +
              (found.segments == 1 ? " segment" : " segments") + ", is used (choose with --segments or --tolerance)");
        host.set_dialog_policy(answer_dialog({found.segments}));
      } else if (!found.met) {
        // The command is not run on this line, so the report is put together by hand. It carries
        // the input points and the name as well as the reason, because with --keep-going it is
        // still handed to the output writers along with the others.
        fit_report r;
        r.where = t.where;
        r.name = scene.shape(t.shape).name();
        r.source = t.shape;
        r.input = to_point3(world_points(scene.shape(t.shape).describe(), scene.scene_matrix()));
        r.outcome = fit_outcome::failed;
        r.reason = unmet_reason(found, bound, mode);
        // With --keep-going the reasons are listed together at the end, so saying them here would
        // print them twice.
        if (!o.keep_going) say(t.where + ": " + r.reason);
        reports[k] = std::move(r);
        failures.push_back(k);
        bar.update(static_cast<long>(n + 1), t.where);
        continue;
      } else {
        // The search returns a count, not a curve in the scene. The command is therefore run once
        // more below, on the real shape, with this answer.
        host.set_dialog_policy(answer_dialog({found.segments}));
      }
    } else if (o.interactive) {
      // Prompts go to standard error, so that standard output keeps one line per curve.
      host.set_dialog_policy(terminal_dialog(std::cin, std::cerr));
    } else {
      host.set_dialog_policy(confirm_dialog());
    }
    // The default for select applies, so this shape becomes the only active one and lines already
    // done do not get in the way.
    fit_report r = run_on_shape(*module, host, scene, t.shape, t.where);
    // Only a failed outcome counts. A cancelled dialog, possible with --interactive, leaves a
    // report without a curve but does not stop the outputs.
    if (r.outcome == fit_outcome::failed) {
      if (!o.keep_going) say(r.where + ": " + r.reason);
      failures.push_back(k);
    }
    reports[k] = std::move(r);
    bar.update(static_cast<long>(n + 1), t.where);
  }
  bar.finish();

  const std::vector<std::size_t>& ran = chosen;
  if (!o.quiet)
    for (std::size_t k : ran) report_stream << printable(report_line(reports[k])) << "\n";
  // Captures by reference and is called on both ways out of the function, so the total covers
  // everything up to that call, including the writing of the outputs when there was any.
  auto show_timings = [&]() {
    if (!o.timings) return;
    double plugin = 0, measuring = 0;
    // These sums cover the reported runs alone. The scratch runs of a tolerance search are not
    // part of these reports and show up only in the total.
    for (std::size_t k : ran) plugin += reports[k].plugin_seconds, measuring += reports[k].measure_seconds;
    std::fprintf(stderr, "refhost: timings: reading %.1f ms, plug-in %.1f ms, distances %.1f ms, total %.1f ms\n",
                 reading * 1e3, plugin * 1e3, measuring * 1e3, since(start) * 1e3);
  };
  if (!failures.empty() && o.keep_going) {
    std::cerr << "refhost: " << failures.size() << " of " << chosen.size()
              << (chosen.size() == 1 ? " line" : " lines") << " got no curve:\n";
    for (std::size_t k : failures)
      std::cerr << "  " << printable(reports[k].where) << ": " << printable(reports[k].reason) << "\n";
  } else if (!failures.empty() && failures.size() < chosen.size() &&
             (!o.output.empty() || !o.json.empty() || !o.svg.empty() || !o.obj.empty())) {
    say("nothing written, since " + std::to_string(failures.size()) + " of " + std::to_string(chosen.size()) +
        " lines got no curve; --keep-going writes the curves of the others");
  }
  // Outputs only when every line got what it asked for (with --keep-going,
  // of those that did); each written whole or not at all.
  if (!failures.empty() && (!o.keep_going || failures.size() == chosen.size())) {
    // Also reached with --keep-going when not a single line got a curve, as there would be nothing
    // to write.
    show_timings();
    return exit_failed;
  }
  std::vector<fit_report> done;
  std::vector<fit_target> done_targets;
  // Filled side by side, so entry i of one belongs to entry i of the other. Failed lines are
  // included; the outcome in each report tells them apart.
  for (std::size_t k : ran) done.push_back(reports[k]), done_targets.push_back(g.targets[k]);
  picture_options po;
  po.view = o.view == "xz" ? view_plane::xz : o.view == "yz" ? view_plane::yz : view_plane::xy;
  po.points = !o.no_points;
  po.handles = !o.no_handles;
  // Data (polyline text) fills the picture; drawings, OBJ and scenes keep their shape.
  bool data_only = !g.sources.empty();
  for (const input_source& src : g.sources) data_only = data_only && src.format == input_format::polyline_text;
  po.equal_aspect = o.aspect == "equal" || (o.aspect.empty() && !data_only);
  // Every output staged before any is put in place: all of them or none.
  output_batch outputs;
  // Held back until the files are committed, so that a failed commit leaves standard output empty
  // instead of holding half of the run's results.
  std::string for_stdout;
  auto stage = [&](const std::string& path, std::string bytes) {
    if (path == "-") for_stdout = std::move(bytes);
    else if (!path.empty()) outputs.stage(path, std::move(bytes));
  };
  // Described once, after all lines have run, and only if a scene document is wanted. With one
  // JSON file per input, each file holds this whole scene but only the reports of its own input.
  const scene_data described = o.json.empty() ? scene_data() : scene.describe();
  std::vector<std::string> not_written;
  for (const planned_output& p : plan) {
    // The lines this output holds: all, or those of its input.
    gathered_inputs part;
    part.sources = g.sources;
    std::vector<fit_report> reps;
    bool any_curve = false;
    for (std::size_t i = 0; i < done.size(); ++i)
      if (p.input < 0 || done_targets[i].input == static_cast<std::size_t>(p.input)) {
        reps.push_back(done[i]);
        part.targets.push_back(done_targets[i]);
        any_curve = any_curve || done[i].outcome == fit_outcome::made;
      }
    // An output for one input is dropped when none of that input's lines got a curve, and its name
    // is kept for the message after the commit. An output for all inputs is not subject to this
    // test.
    if (p.input >= 0 && !any_curve) {
      not_written.push_back(p.file);
      continue;
    }
    if (p.input >= 0) part.sources = {g.sources[static_cast<std::size_t>(p.input)]};
    // The sources were just cut down to one, so the targets must point at position 0. A target of
    // the third input would otherwise still say 2 and reach past the end of the vector.
    if (p.input >= 0)
      for (fit_target& t : part.targets) t.input = 0;
    const std::string option = p.option;
    // A copy of the options with the expanded file name, so that output_format judges this file's
    // own extension and not the pattern's.
    fit_options one = o;
    one.output = p.file;
    if (option == "-o") stage(p.file, curve_output(one, part, reps));
    else if (option == "--svg") stage(p.file, svg_picture(reps, po));
    else if (option == "--obj") stage(p.file, obj_curves(reps));
    else stage(p.file, write_scene_document(described, reports_json(reps)));
  }
  // Everything was built in memory and staged by now, so an error while making a late output has
  // already left the function before any file was replaced.
  outputs.commit();
  if (!not_written.empty())
    say(std::to_string(not_written.size()) + (not_written.size() == 1 ? " output" : " outputs") +
        " not written, since no line of their input got a curve: " + not_written.front() +
        (not_written.size() > 1 ? ", ..." : ""));
  if (output_to_stdout) std::cout << for_stdout << std::flush;
  show_timings();
  // With --keep-going the outputs of the good lines have been written by this point, and the
  // status still says that some line got none.
  return failures.empty() ? exit_done : exit_failed;
}

// At most one of answer, cancel and interactive is set, which program() enforces while parsing.
// With none of them, the dialog is confirmed as it stands.
struct run_options {
  std::string scene, output, lang = "en", plugin, select;
  std::optional<int> answer;
  bool cancel = false, interactive = false, in_place = false;
};

// Returns the index of the shape that NAME|INDEX names: an index counts from
// 0 as the document's "active" list does; a name must name exactly one shape.
std::size_t selected_shape(const scene_data& d, const std::string& select, const std::string& file) {
  bool digits = !select.empty() && select.size() <= 9;
  for (char c : select) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    const std::size_t i = static_cast<std::size_t>(std::stoul(select));
    // A number that is also a shape's name names two shapes: neither is taken.
    std::string named;
    // Looks for other shapes whose name is this number. A shape whose name equals its own position
    // does not count, since both readings then lead to the same shape.
    for (std::size_t k = 0; k < d.shapes.size(); ++k)
      if (d.shapes[k].name == select && k != i) named += (named.empty() ? "" : ", ") + std::to_string(k);
    // For example, "2" is refused when shape 5 is named "2" and there is a shape 2 as well. A
    // number past the last shape goes on to the message below, whatever the names are.
    if (!named.empty() && i < d.shapes.size())
      throw bad_input{file + ": --select " + select + " is ambiguous: shape " + select + " by its number, and shape" +
                      (named.find(',') == std::string::npos ? " " : "s ") + named + " by name (\"" + select +
                      "\"); rename the shape so that its name is not a number"};
    if (i >= d.shapes.size())
      throw bad_input{file + ": --select " + select + ": there is no shape " + select + " (the scene has " +
                      std::to_string(d.shapes.size()) + ", counted from 0)"};
    return i;
  }
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < d.shapes.size(); ++i)
    if (d.shapes[i].name == select) found.push_back(i);
  // Exactly one match is required here because the command runs on a single shape. The messages
  // below tell no match from several, and list the numbers that would settle it.
  if (found.size() == 1) return found.front();
  if (found.empty()) {
    std::string names;
    for (std::size_t i = 0; i < d.shapes.size() && i < 12; ++i)
      names += (i ? ", " : "") + std::to_string(i) + " \"" + excerpt(d.shapes[i].name, quote_bytes) + "\"";
    throw bad_input{file + ": --select " + select + ": no shape has that name (shapes: " + names +
                    (d.shapes.size() > 12 ? ", ..." : "") + ")"};
  }
  std::string which;
  for (std::size_t i : found) which += (which.empty() ? "" : ", ") + std::to_string(i);
  throw bad_input{file + ": --select " + select + ": " + std::to_string(found.size()) +
                  " shapes have that name (" + which + "); select one by its number"};
}

// Differs from run_fit in that the document's own list of active shapes is kept unless a shape is
// selected, so the command sees the scene as the menu would. All checks on the scene come before
// the module is loaded, so a bad document is reported even where no plug-in can be found.
int run_run(const run_options& o) {
  if (o.output.empty() && !o.in_place) throw bad_input{"run: say where the scene goes: -o OUT.json or --in-place"};
  check_output(o.output, {o.scene}, "-o");
  const bool from_stdin = o.scene == "-";
  if (from_stdin && o.in_place) throw bad_input{"--in-place cannot replace standard input; give -o OUT.json"};
  const std::string name = from_stdin ? standard_input_name : o.scene;
  std::error_code ec;
  if (!from_stdin && std::filesystem::is_directory(path_of(o.scene), ec)) throw file_error(o.scene, 0, "is a folder, not a file");
  const std::string text = from_stdin ? read_standard_input() : read_whole_file(o.scene);
  // run works on a scene; lines of other files go to fit, which makes a scene of them.
  std::string other;
  try {
    // Standard input has no file name to go by, so an empty one is passed and the content has to
    // decide.
    switch (detect_format(from_stdin ? std::string() : o.scene, text)) {
      case input_format::scene_document: break;
      case input_format::polyline_text: other = "polyline text"; break;
      case input_format::obj: other = "a Wavefront OBJ file"; break;
      case input_format::svg: other = "an SVG drawing"; break;
    }
  } catch (const file_error&) {
    other = "not a scene document";
  }
  if (!other.empty())
    throw file_error(name, 0, (other == "not a scene document" ? "is " + other : "is " + other + ", not a scene document") +
                                     "; run takes a scene document (.json), fit takes polylines (refhost fit " +
                                     o.scene + ")");
  scene_data d = read_scene_document(text, name);
  // Replaces the whole list with one entry. That keeps the condition of the run below, which does
  // not select a shape itself and needs its index to be the first active one.
  if (!o.select.empty()) d.active = {static_cast<std::int32_t>(selected_shape(d, o.select, name))};
  if (d.active.empty()) throw file_error(name, 0, "the scene has no active shape (choose one with --select)");
  const std::size_t first = static_cast<std::size_t>(d.active.front());
  const shape_data& s = d.shapes[first];
  const std::string what = "shape " + std::to_string(first) + " (\"" + excerpt(s.name, quote_bytes) + "\")";
  const std::string chosen = o.select.empty() ? "the first active shape, " + what : "the selected " + what;
  if (s.kind != 4)
    throw file_error(name, 0, chosen + ", is not a line object (kind " + std::to_string(s.kind) +
                                     "); the command makes no curve from it" +
                                     (o.select.empty() ? " (choose a line with --select)" : ""));
  // A cubic Bezier segment has four control points, but the test is on the line's own points,
  // before any fit. It spares the user a bare refusal from the plug-in with no hint at the cause.
  if (s.points.size() < 4)
    throw file_error(name, 0, chosen + ", has " + std::to_string(s.points.size()) +
                                     " points; a curve needs at least 4");

  const std::unique_ptr<plugin_module> module = load_plugin(o.plugin);
  ref_host host;
  host.serve_module_text(&module->module());
  host.set_language(language_of(o.lang));
  host.log().set_recording(false);
  if (o.answer) host.set_dialog_policy(answer_dialog({*o.answer}));
  else if (o.cancel) host.set_dialog_policy(cancel_dialog());
  else if (o.interactive) host.set_dialog_policy(terminal_dialog(std::cin, std::cerr));
  else host.set_dialog_policy(confirm_dialog());
  ref_scene scene(host, d);
  // The false leaves the active list alone. This works because first was taken from the front of
  // that list, which is what run_on_shape asks for in this case.
  const fit_report r = run_on_shape(*module, host, scene, first, name + ": " + what, false);
  (o.output == "-" ? std::cerr : std::cout) << printable(report_line(r)) << "\n";
  if (r.outcome == fit_outcome::failed) {
    std::cerr << "refhost: " << printable(r.where) << ": " << printable(r.reason) << "\n";
    return exit_failed;
  }

  // A cancelled run changed nothing: an in-place file is left as it is.
  const std::string fits = r.outcome == fit_outcome::made ? reports_json({r}) : std::string();
  // With -o the scene is written even after a cancelled dialog, with an empty fits text, so the
  // named output always exists when the status is 0. The in-place branch writes only when a curve
  // was made.
  if (o.output == "-") std::cout << write_scene_document(scene.describe(), fits) << std::flush;
  else if (!o.output.empty()) write_file_atomically(o.output, write_scene_document(scene.describe(), fits));
  else if (r.outcome == fit_outcome::made) write_file_atomically(o.scene, write_scene_document(scene.describe(), fits));
  return exit_done;
}

// The title is fetched twice, each time after the host's language is set, since the module gets
// the host to work out its text. Swapping a language call with its output line would print the
// wrong title.
int run_info(const std::string& plugin) {
  const std::unique_ptr<plugin_module> module = load_plugin(plugin);
  ref_host host;
  host.serve_module_text(&module->module());
  std::cout << "module: " << module->path() << "\n";
  std::cout << "uuid: " << uuid_to_text(module->get_uuid()) << "\n";
  host.set_language(language_english);
  std::cout << "menu title (English): " << module->get_name(host) << "\n";
  host.set_language(language_japanese);
  std::cout << "menu title (Japanese): " << module->get_name(host) << "\n";
  // The component has to be released by hand. Both values are copied out first, so nothing is
  // called on it afterwards.
  const plugin_component component = module->create_component(host);
  const std::int32_t version = component.interface_version();
  const bool flag = component.capability_flag();
  component.release();
  std::cout << "interface version: " << version << "\n";
  std::cout << "capability flag: " << (flag ? "true" : "false") << "\n";
  return exit_done;
}

// The version resource of a Windows module ("1.0.0.0"); empty where it has none.
std::string module_version_resource(const std::string& path) {
#ifdef _WIN32
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return std::string();
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return std::string();
  // This pointer will lead into data and owns nothing, so the numbers have to be turned into text
  // before data goes out of scope.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || info == nullptr)
    return std::string();
  // Each 32-bit field packs two parts of the version, the high half first: 0x00010002 reads as
  // "1.2".
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
#else
  (void)path;
  return std::string();
#endif
}

// refhost --version: the program, then the plug-in it would load (or why it cannot).
int run_version() {
  std::cout << "refhost " BENDWISE_VERSION "\n";
  std::unique_ptr<plugin_module> module;
  try {
    // The empty path starts the default search; the --plugin options belong to the subcommands and
    // have no effect here. A module that can't be loaded is part of the answer, not an error, so
    // the status stays 0.
    module = load_plugin("");
  } catch (const bad_input& e) {
    std::cout << "plug-in: none: " << printable(e.text) << "\n";
    return exit_done;
  }
  ref_host host;
  host.serve_module_text(&module->module());
  host.set_language(language_english);
  std::cout << "plug-in: " << module->path() << "\n";
  std::cout << "plug-in identity: " << uuid_to_text(module->get_uuid()) << " (" << module->get_name(host) << ")\n";
  const plugin_component component = module->create_component(host);
  const std::int32_t interface_version = component.interface_version();
  component.release();
  std::cout << "plug-in interface version: " << interface_version << "\n";
  const std::string resource = module_version_resource(module->path());
  std::cout << "plug-in version resource: " << (resource.empty() ? "none (a Linux module carries none)" : resource)
            << "\n";
  return exit_done;
}

// Declares the options, parses them into the structs, then hands over to one command. The structs
// are bound by reference and therefore live in this function until the command has run. Rules
// between options that the parser can express are set here; those that depend on file names or on
// reading inputs are left to run_fit and run_run.
int program(int argc, char** argv) {
  CLI::App app{"refhost: runs the Bendwise plug-in's command on polylines from files, as Ostrel's menu would.", "refhost"};
  // No subcommand has to be allowed so that --version can stand alone. An empty command line
  // therefore passes the parser and is refused by hand further down.
  app.require_subcommand(0, 1);
  bool version = false;
  app.add_flag("--version", version, "show refhost's version and the plug-in's identity and version, then exit");
  // Options of the top level are not looked up once a subcommand has begun, so --version has to
  // come before it.
  app.fallthrough(false);
  // Paths such as /tmp/line.txt are arguments, not options, on every platform
  // (CLI11 would read "/x" as an option on Windows). Subcommands inherit this.
  app.allow_windows_style_options(false);

  fit_options fo;
  CLI::App* fit = app.add_subcommand(
      "fit", "Fit a curve to every polyline of the inputs (the built-in sample when none is given).");
  fit->add_option("INPUT", fo.inputs,
                  "polyline text (.txt .xy .xyz .csv: 'x y [z]' a line, blank lines between polylines, a header "
                  "row of names allowed), Wavefront OBJ (.obj: v and l records), an SVG drawing (.svg: paths, "
                  "polylines, polygons, lines, rectangles, circles, ellipses) or a scene document (.json); other "
                  "names are recognised by their content");
  CLI::Option* seg = fit->add_option("--segments", fo.segments,
                                     "answer the dialog with this segment count (with none of --segments, "
                                     "--tolerance, --interactive and --offered: the fewest segments within 0.5% of "
                                     "each line's size, as --tolerance measures it; the closest count when none is, "
                                     "with a note)")
                         ->check(whole_number());
  CLI::Option* tol = fit->add_option("--tolerance", fo.tolerance,
                                     "use the fewest segments whose curve lies within this distance (world units): "
                                     "for SVG input both ways (every point within it of the curve and the curve "
                                     "within it of the outline), for other input every point within it of a curve "
                                     "that does not stray (see --tolerance-mode); every count from 1 up is tried "
                                     "where points x largest count is at most 100,000 (lines of up to about 316 "
                                     "points), else 1 to 64, then counts growing by an eighth and a bisection; "
                                     "exit 1 when no count does")
                         ->check(positive_distance());
  fit->add_option("--tolerance-mode", fo.tolerance_mode,
                  "what --tolerance bounds: both (the points' distance from the curve and the curve's from the "
                  "polyline) or points (the points' distance alone; the curve must not stray); default: both for "
                  "SVG input, points for text, CSV, OBJ and scene documents")
      ->check(CLI::IsMember({"both", "points"}));
  CLI::Option* inter = fit->add_flag("--interactive", fo.interactive,
                                     "ask on the terminal (empty line: keep the offered count; end of input: cancel)");
  CLI::Option* offered = fit->add_flag("--offered", fo.offered,
                                       "confirm the count the plug-in's dialog offers (the stored count, else half "
                                       "the points), as Ostrel's dialog shows it");
  // excludes() returns the option it was called on, so each line adds several exclusions to its
  // first option. The three lines cover all six pairs of the four ways to choose a count, and
  // run_fit can test them in any order.
  seg->excludes(tol)->excludes(inter)->excludes(offered);
  tol->excludes(inter)->excludes(offered);
  inter->excludes(offered);
  fit->add_option("--lang", fo.lang, "the host's language: the plug-in's texts in English or Japanese")
      ->check(CLI::IsMember({"en", "ja"}));
  fit->add_option("-o,--output", fo.output,
                  "write the curves here as vector data in the inputs' own coordinates, by extension: .svg (an SVG "
                  "input comes back as itself with each fitted element's geometry replaced by its curve; other "
                  "inputs make a new drawing), .csv or .txt (each curve's Bezier points and handles); - for "
                  "standard output; a name with %n (the input's name without its extension) or a folder: one file "
                  "per input (also for --svg, --obj and --json)")
      ->check(not_empty());
  fit->add_option("--format", fo.format, "the format of -o, whatever its name")
      ->check(CLI::IsMember({"svg", "csv", "txt"}));
  fit->add_option("--json", fo.json, "write the scene document (inputs and new curves) here")->check(not_empty());
  fit->add_option("--svg", fo.svg,
                  "write a picture of the fit here (SVG: the input, the curve, its points and handles, the "
                  "distances; for looking at, not for use: -o writes the curves)")
      ->check(not_empty());
  fit->add_option("--obj", fo.obj, "write the curves, densely sampled, as Wavefront OBJ here")->check(not_empty());
  fit->add_option("--view", fo.view, "the picture's projection")->check(CLI::IsMember({"xy", "xz", "yz"}));
  fit->add_option("--aspect", fo.aspect,
                  "the picture's aspect: equal (one scale for both axes) or fit (each axis fills the picture); "
                  "default: fit for polyline text and CSV data, equal for drawings, OBJ and scene documents")
      ->check(CLI::IsMember({"equal", "fit"}));
  fit->add_option("--plugin", fo.plugin, "the Bendwise module (default: $BENDWISE_PLUGIN, else the one beside refhost, installed with it or in its build)")
      ->check(not_empty());
  fit->add_option("--columns", fo.columns,
                  "polyline text: the columns to read as x,y[,z], by header name or number from 1 (e.g. "
                  "--columns time,lead1 or --columns 2,3,4)")
      ->check(not_empty());
  fit->add_option("--flatten", fo.flatten,
                  "SVG input: flatten curves to within this distance, in the drawing's units (default: 0.01% of the "
                  "drawing's size)")
      ->check(positive_distance());
  fit->add_flag("--no-points", fo.no_points, "picture: do not mark the input points");
  fit->add_flag("--no-handles", fo.no_handles, "picture: do not draw the curves' handles and points");
  fit->add_flag("--timings", fo.timings,
                "say on standard error how long the reading, the plug-in, the distances and the whole run took");
  fit->add_option("--select", fo.select,
                  "fit only this line: its number from 0 (in the order of the report lines), or every line of this "
                  "name (an SVG element's id, an OBJ object's name, a scene shape's name)");
  fit->add_flag("--keep-going", fo.keep_going,
                "fit every line it can: write the outputs for the curves made, list the lines that got none (and "
                "why), and exit 1 if any did not");
  fit->add_flag("-q,--quiet", fo.quiet,
                "say only errors: no report lines, notes or progress bar");

  run_options ro;
  CLI::App* run = app.add_subcommand(
      "run", "Run the command once on the scene's first active shape, as the menu does, and save the scene.");
  run->add_option("SCENE", ro.scene, "the scene document (.json; - for standard input)")->required();
  CLI::Option* answer = run->add_option("--segments,--answer", ro.answer,
                                        "answer the dialog with this segment count (--answer: the same)")
                            ->check(whole_number());
  CLI::Option* cancel = run->add_flag("--cancel", ro.cancel, "cancel the dialog");
  CLI::Option* rinter = run->add_flag("--interactive", ro.interactive,
                                      "ask on the terminal (empty line: keep the offered count; end of input: cancel)");
  // Covers the three pairs among the answers to the dialog. Giving none of them is allowed.
  answer->excludes(cancel)->excludes(rinter);
  cancel->excludes(rinter);
  run->add_option("--lang", ro.lang, "the host's language")->check(CLI::IsMember({"en", "ja"}));
  CLI::Option* out = run->add_option("-o,--output", ro.output, "write the scene here (- for standard output)")
      ->check(not_empty());
  CLI::Option* in_place = run->add_flag("--in-place", ro.in_place, "replace the input scene");
  // Rules out giving both. Giving neither passes the parser and is refused at the top of run_run.
  out->excludes(in_place);
  run->add_option("--plugin", ro.plugin, "the Bendwise module (default: $BENDWISE_PLUGIN, else the one beside refhost, installed with it or in its build)")
      ->check(not_empty());
  run->add_option("--select", ro.select,
                  "run on this shape (its name, or its number from 0) instead of the scene's first active one")
      ->check(not_empty());

  std::string info_plugin;
  CLI::App* info = app.add_subcommand("info", "Show the plug-in's identity.");
  info->add_option("--plugin", info_plugin, "the Bendwise module (default: $BENDWISE_PLUGIN, else the one beside refhost, installed with it or in its build)")
      ->check(not_empty());

  try {
    // A request for help also leaves the parser as an exception, with a success code, so the
    // handler must tell it from a real error.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help goes out as CLI11 writes it; an error, printable (it may quote any bytes the user gave).
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e) == 0 ? exit_done : exit_bad_input;
    std::cerr << printable(e.what()) << "\nRun with --help for more information.\n";
    // CLI11 has a separate code for each kind of error. They are all folded into 2, so that
    // callers meet only the three statuses defined at the top.
    const int code = e.get_exit_code();
    return code == 0 ? exit_done : exit_bad_input;
  }

  if (!version && !fit->parsed() && !run->parsed() && !info->parsed()) {
    std::cerr << "refhost: say what to do: fit, run or info (refhost --help lists them; refhost --version)\n";
    return exit_bad_input;
  }

  // The memory handlers must stay ahead of the last one, because std::bad_alloc and
  // std::length_error both derive from std::exception and would otherwise end with status 1 and a
  // less helpful text.
  try {
    // Tested first, so --version wins even when a subcommand follows it.
    if (version) return run_version();
    if (fit->parsed()) return run_fit(fo);
    if (run->parsed()) return run_run(ro);
    return run_info(info_plugin);
  } catch (const bad_input& e) {
    std::cerr << "refhost: " << printable(e.text) << "\n";
    return exit_bad_input;
  } catch (const file_error& e) {
    std::cerr << e.what() << "\n";
    return exit_bad_input;
  } catch (const std::bad_alloc&) {
    say_out_of_memory();
    return exit_bad_input;
  } catch (const std::length_error&) {  // a size beyond what a container can hold: memory, as above
    say_out_of_memory();
    return exit_bad_input;
  } catch (const std::exception& e) {
    std::cerr << "refhost: " << printable(e.what()) << "\n";
    return exit_failed;
  }
}

}  // namespace

int refhost_program(int argc, char** argv) {
#if !defined(_WIN32)
  // Past the file-size limit (ulimit -f) a write fails with EFBIG, which the
  // outputs report ("File too large") and clean up after; the signal's
  // default action would end the process with a staged file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // The commands run under handlers of their own inside program(). This outer pair covers what
  // happens outside them, such as declaring the options, so that a standard exception becomes an
  // exit status instead of ending the process.
  try {
    return program(argc, argv);
  } catch (const std::bad_alloc&) {
    say_out_of_memory();
    return exit_bad_input;
  } catch (const std::exception& e) {  // setting up the command line itself (out of memory)
    std::cerr << "refhost: " << printable(e.what()) << "\n";
    return exit_failed;
  }
}

}  // namespace bendwise
