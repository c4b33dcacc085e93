// refhost: the command-line Ostrel stand-in. It loads the Bendwise module,
// builds a scene from the user's files, runs the command as the Ostrel menu
// would, and writes the result as a scene document, an SVG picture and an OBJ.
#include "refhost/refhost_cli.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "refhost/curve_output.h"
#include "refhost/file_error.h"
#include "refhost/file_output.h"
#include "refhost/fit_job.h"
#include "refhost/input_files.h"
#include "refhost/obj_curve.h"
#include "refhost/progress.h"
#include "refhost/plugin_path.h"
#include "refhost/scene_document.h"
#include "refhost/svg_picture.h"
#include "refhost/text_encoding.h"
#include "refhost/uuid_text.h"

namespace bendwise {
namespace {

constexpr int exit_done = 0, exit_failed = 1, exit_bad_input = 2;

// A reason to stop with exit status 2 (bad usage or input); the text is printed as it stands.
struct bad_input {
  // This type does not derive from std::exception, so a handler for standard exceptions lets it
  // pass; program() catches it by name and adds the "refhost: " prefix.
  std::string text;
};

// The option values' checks, with messages that say what is wanted. The text
// is decimal: no hexadecimal, no spaces, nothing after the number.
CLI::Validator positive_distance() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double v = 0;
        const char* end = text.data() + text.size();
        // from_chars ignores the locale and takes no leading '+'. It does accept "inf" and "nan",
        // which is why a finiteness test follows.
        const auto r = std::from_chars(text.data(), end, v, std::chars_format::general);
        const std::string quoted = "'" + printable(excerpt(text, 40)) + "'";
        // Trailing text is tested before the range, so "1e999x" is reported as no number and
        // "1e999" as out of range. Empty text also ends here, through invalid_argument.
        if (r.ptr != end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
          return quoted + " is not a number";
        if (r.ec == std::errc::result_out_of_range)
          return quoted + " is out of range; give a distance greater than 0 and below 1.8e308";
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
        // from_chars refuses a leading '+', so it is stepped over by hand: "+12" is read as 12. A
        // lone "+" leaves nothing to read and is refused below.
        const char* from = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
        const auto r = std::from_chars(from, end, v);
        const std::string quoted = "'" + printable(excerpt(text, 40)) + "'";
        if (r.ptr != end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) || from == end)
          return quoted + " is not a whole number";
        // The text is read as long long so that a value such as 3000000000 still parses and gets
        // the range message. Only values that fit in 32 bits go on to the option's int.
        if (r.ec == std::errc::result_out_of_range || v < INT32_MIN || v > INT32_MAX)
          return quoted + " is out of range; the dialog takes a count from -2147483648 to 2147483647";
        return std::string();
      },
      "COUNT");
}

int language_of(const std::string& lang) { return lang == "ja" ? language_japanese : language_english; }

// An empty path means that --plugin was not given. Any standard exception from the loading becomes
// bad_input, so a module that cannot be loaded ends with exit status 2 rather than 1.
std::unique_ptr<plugin_module> load_plugin(const std::string& path) {
  const std::string p = path.empty() ? default_plugin_path() : path;
  try {
    return std::make_unique<plugin_module>(p);
  } catch (const std::exception& e) {
    throw bad_input{std::string("cannot load the plug-in: ") + e.what() +
                    " (give its path with --plugin or $BENDWISE_PLUGIN)"};
  }
}

// Two existing paths are compared as files, so a link and its target count as one. When either is
// missing, as an output often is before the first run, the normalized absolute paths are compared
// instead: "out.svg" and "./out.svg" match.
bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (a == b) return true;  // (equivalent() refuses to compare two devices)
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return fs::weakly_canonical(fs::absolute(a), ec) == fs::weakly_canonical(fs::absolute(b), ec);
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
  // The path is made absolute first because a bare name such as "out.svg" has an empty parent,
  // which would fail the folder test; this way its parent is the current folder.
  const fs::path dir = fs::absolute(out, ec).parent_path();
  if (!fs::is_directory(dir, ec)) throw bad_input{out + ": the folder " + dir.string() + " does not exist"};
  if (fs::is_directory(out, ec)) throw bad_input{out + ": is a folder, not a file"};
}

// Refuses, before anything runs, two outputs that name one file: the second
// would replace the first.
void check_distinct(const std::vector<std::pair<const char*, std::string>>& outputs) {
  // Each pair is looked at once, since j starts after i. The "-" cases come before same_file() so
  // that standard output is not compared as if it were a path, and an empty name (option not
  // given) matches nothing.
  for (std::size_t i = 0; i < outputs.size(); ++i)
    for (std::size_t j = i + 1; j < outputs.size(); ++j)
      if (outputs[i].second == "-" && outputs[j].second == "-")
        throw bad_input{std::string(outputs[i].first) + " - and " + outputs[j].first +
                        " - both name standard output; give one of them a file"};
      else if (outputs[i].second == "-" || outputs[j].second == "-")
        continue;
      else
      if (!outputs[i].second.empty() && !outputs[j].second.empty() && same_file(outputs[i].second, outputs[j].second))
        throw bad_input{std::string(outputs[i].first) + " " + outputs[i].second + " and " + outputs[j].first + " " +
                        outputs[j].second + " name the same file"};
}

// The initial values are what a run uses when an option is absent: an empty path means that this
// output is not wanted, and an empty optional that no count or distance was given. The parser lets
// at most one of segments, tolerance and interactive be set.
struct fit_options {
  std::vector<std::string> inputs;
  std::optional<int> segments;
  std::optional<double> tolerance;
  bool interactive = false, no_points = false, no_handles = false, timings = false;
  std::string lang = "en", json, svg, obj, view = "xy", plugin, columns, output, format;
  // 0 stands for "not given"; the option's check refuses 0 from the user, so the two cannot be
  // confused.
  double flatten = 0;
};

// The format of -o: --format, else the extension; "-" (standard output)
// without --format: SVG when every input is a drawing, else text.
curve_format output_format(const fit_options& o, const gathered_inputs& g) {
  if (o.format == "svg") return curve_format::svg;
  if (o.format == "csv") return curve_format::csv;
  if (o.format == "txt") return curve_format::text;
  if (o.output == "-") {
    // One input that is not SVG is enough to make the answer text, and so is an empty list of
    // sources.
    bool drawings = !g.sources.empty();
    for (const input_source& s : g.sources) drawings = drawings && s.format == input_format::svg;
    return drawings ? curve_format::svg : curve_format::text;
  }
  // The dereference relies on run_fit() having refused, before any input was read, a file name
  // whose extension gives no format when --format is absent. Calling this function without that
  // check needs a test here.
  return *curve_format_of(o.output);
}

// The bytes of -o: curves as vector data. One SVG drawing as the only input
// comes back as itself with its curves in place; anything else as a new drawing.
std::string curve_output(const fit_options& o, const gathered_inputs& g, const std::vector<fit_report>& reports) {
  // The selection only points at the caller's vectors, so they must outlive it. Every report is
  // selected, and reports[k] belongs to targets[k] because run_fit() adds exactly one report per
  // target, failed ones included.
  curve_selection sel;
  sel.reports = &reports;
  sel.targets = &g.targets;
  sel.sources = &g.sources;
  for (std::size_t k = 0; k < reports.size(); ++k) sel.which.push_back(k);
  const curve_format f = output_format(o, g);
  if (f != curve_format::svg) return curves_table(sel, f);
  if (g.sources.size() == 1 && g.sources[0].format == input_format::svg) {
    // A failure to put the curves back into the drawing is rethrown as bad_input, which names the
    // source and gives exit status 2. It happens while outputs are still being staged, so no file
    // has been replaced by then.
    try {
      return drawing_with_curves(g.sources[0], sel);
    } catch (const std::runtime_error& e) {
      throw bad_input{"-o " + o.output + ": cannot write " + g.sources[0].name + " back with its curves: " + e.what()};
    }
  }
  return curves_drawing(sel, o.view == "xz" ? curve_plane::xz : o.view == "yz" ? curve_plane::yz : curve_plane::xy);
}

// Shows what the plug-in printed during a run, each message once with its count.
void show_messages(const fit_report& r) {
  if (!r.messages.empty())
    std::cerr << "refhost: " << printable(r.where) << ": " << printable(describe_messages(r.messages)) << "\n";
}

std::string distances(const fit_report& r) {
  char b[160];
  // Six significant digits are kept, so 0.0123456789 is shown as 0.0123457.
  std::snprintf(b, sizeof b, "points to curve max %.6g, curve to points max %.6g", r.dev.max, r.dev.curve_max);
  return b;
}

using clock_type = std::chrono::steady_clock;

// The steady clock only moves forward, so a change of the system time during a run cannot distort
// the result, which is in seconds.
double since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

// Works in stages: check the output names, gather the inputs, load the module, run the command
// once per target, print the reports, then write the outputs. Bad names are thus refused before
// any time goes into fitting. A target that fails does not stop the others, but it does keep every
// output from being written.
int run_fit(const fit_options& o) {
  const clock_type::time_point start = clock_type::now();
  check_output(o.json, o.inputs, "--json");
  check_output(o.svg, o.inputs, "--svg");
  check_output(o.obj, o.inputs, "--obj");
  check_output(o.output, o.inputs, "-o");
  check_distinct({{"-o", o.output}, {"--json", o.json}, {"--svg", o.svg}, {"--obj", o.obj}});
  if (!o.output.empty() && o.output != "-" && o.format.empty() && !curve_format_of(o.output))
    throw bad_input{"-o " + o.output + ": the name does not say the format: .svg (the curves as a drawing), .csv or "
                    ".txt (their Bezier points and handles), or give --format; the picture is --svg, the scene --json"};
  // Standard output carries one output at most; the report lines then go to standard error.
  const bool output_to_stdout = o.output == "-" || o.json == "-" || o.svg == "-" || o.obj == "-";
  std::ostream& report_stream = output_to_stdout ? std::cerr : std::cout;

  gathered_inputs g;
  // The sample fills the same four parts that gathering files would (shape, active list, target,
  // source), so the rest of the function needs no special case for it.
  if (o.inputs.empty()) {
    g.scene.shapes.push_back(builtin_sample());
    g.scene.active = {0};
    g.targets.push_back(make_target(0, "(built-in sample)", 0, "(built-in sample)"));
    g.sources.push_back({"", "(built-in sample)", input_format::polyline_text, {}, {}});
  } else {
    input_options io;
    io.columns = o.columns;
    io.flatten = o.flatten;
    // The original drawing is needed only by -o, which may write it back with its curves in place.
    io.keep_svg = !o.output.empty();
    g = gather_inputs(o.inputs, io);
  }
  for (const std::string& n : g.notes) std::cerr << "refhost: note: " << printable(n) << "\n";
  // Without an active shape in the inputs, the first target's shape becomes the active one.
  // front() needs at least one target at this point.
  if (g.scene.active.empty()) g.scene.active = {static_cast<std::int32_t>(g.targets.front().shape)};
  const double reading = since(start);

  // Declared before the host and the scene so that it is destroyed after them: locals go in
  // reverse order, and the module's code stays loaded while the other two are torn down. Keep this
  // order.
  const std::unique_ptr<plugin_module> module = load_plugin(o.plugin);
  ref_host host;
  host.serve_module_text(&module->module());
  host.set_language(language_of(o.lang));
  host.log().set_recording(false);  // the program never reads the host's call log
  // g.scene is moved from here and must not be read again; later steps ask scene for its shapes.
  // g.targets and g.sources stay valid and are used until the end.
  ref_scene scene(host, std::move(g.scene));

  std::vector<fit_report> reports;
  bool failed = false;
  // The total is given only for two or more targets. With a single one it stays 0, unknown, and
  // the bar shows no "/total".
  progress bar(o.tolerance ? "searching" : "fitting", g.targets.size() > 1 ? static_cast<long>(g.targets.size()) : 0);
  for (std::size_t k = 0; k < g.targets.size(); ++k) {
    const fit_target& t = g.targets[k];
    // The dialog policy is set anew for each target, because under --tolerance each polyline gets
    // its own count. Without any of the three options the dialog is simply confirmed.
    if (o.segments) {
      host.set_dialog_policy(answer_dialog({*o.segments}));
    } else if (o.tolerance) {
      // This bar lives only as long as this branch, so its destructor has wiped it before
      // run_on_shape() starts on the target.
      progress search("searching " + t.where, 0);
      // The search only finds a count. The curve that ends up in this scene comes from the
      // ordinary run below, which answers the dialog with that count.
      const tolerance_result found = find_segment_count(*module, scene.shape(t.shape).describe(), scene.scene_matrix(),
                                                        *o.tolerance, language_of(o.lang), t.where, &search);
      if (!found.met) {
        char b[120];
        std::snprintf(b, sizeof b, "no count from 1 to %d keeps every point within %g of a curve that stays with "
                      "the polyline", found.largest, *o.tolerance);
        std::string why = b;
        // A positive count means that some trial gave a curve, though not one close enough, so its
        // distances can be quoted; otherwise no trial worked.
        if (found.segments > 0)
          why += " (closest: " + std::to_string(found.segments) + (found.segments == 1 ? " segment, " : " segments, ") +
                 distances(found.closest) + ")";
        else
          why += " (every count tried failed)";
        // The report is filled in by hand because run_on_shape() is skipped for this target. It
        // keeps reports in step with g.targets and gives the target its own report line. The
        // points are stored in world coordinates.
        fit_report r;
        r.where = t.where;
        r.source = t.shape;
        r.input = to_point3(world_points(scene.shape(t.shape).describe(), scene.scene_matrix()));
        r.outcome = fit_outcome::failed;
        r.reason = why;
        std::cerr << "refhost: " << printable(t.where) << ": " << why << "\n";
        reports.push_back(std::move(r));
        failed = true;
        continue;
      }
      host.set_dialog_policy(answer_dialog({found.segments}));
    } else if (o.interactive) {
      // Prompts go to standard error, so that standard output keeps one line per curve.
      host.set_dialog_policy(terminal_dialog(std::cin, std::cerr));
    } else {
      host.set_dialog_policy(confirm_dialog());
    }
    fit_report r = run_on_shape(*module, host, scene, t.shape, t.where);
    show_messages(r);
    if (r.outcome == fit_outcome::failed) {
      std::cerr << "refhost: " << printable(r.where) << ": " << printable(r.reason) << "\n";
      failed = true;
    }
    reports.push_back(std::move(r));
    // k counts from 0, so k + 1 is the number of targets finished.
    bar.update(static_cast<long>(k + 1));
  }

  // Lines are printed after the loop, in target order and for failed targets too.
  for (const fit_report& r : reports) report_stream << printable(report_line(r)) << "\n";
  // A lambda because both ways out, failed and done, print the timings. The sums run over all
  // reports, and the factor 1e3 turns seconds into milliseconds: 0.0123 is shown as 12.3 ms.
  auto show_timings = [&]() {
    if (!o.timings) return;
    double plugin = 0, measuring = 0;
    for (const fit_report& r : reports) plugin += r.plugin_seconds, measuring += r.measure_seconds;
    std::fprintf(stderr, "refhost: timings: reading %.1f ms, plug-in %.1f ms, distances %.1f ms, total %.1f ms\n",
                 reading * 1e3, plugin * 1e3, measuring * 1e3, since(start) * 1e3);
  };
  // Outputs only when every line got what it asked for; each written whole or not at all.
  if (failed) {
    show_timings();
    return exit_failed;
  }
  picture_options po;
  po.view = o.view == "xz" ? view_plane::xz : o.view == "yz" ? view_plane::yz : view_plane::xy;
  po.points = !o.no_points;
  po.handles = !o.no_handles;
  // Every output staged before any is put in place: all of them or none.
  output_batch outputs;
  std::string for_stdout;
  // Sorts an output by its name: "-" is held in memory until the files are in place, an empty name
  // is dropped, and anything else joins the batch. A single string is enough because only one
  // output can be "-".
  auto stage = [&](const std::string& path, std::string bytes) {
    if (path == "-") for_stdout = std::move(bytes);
    else if (!path.empty()) outputs.stage(path, std::move(bytes));
  };
  // All contents are produced before commit(), so an exception from any of these calls leaves the
  // existing files untouched.
  if (!o.output.empty()) stage(o.output, curve_output(o, g, reports));
  // The scene is described only now, after the runs, so that the document holds the curves they
  // added.
  if (!o.json.empty()) stage(o.json, write_scene_document(scene.describe(), reports_json(reports)));
  if (!o.svg.empty()) stage(o.svg, svg_picture(reports, po));
  if (!o.obj.empty()) stage(o.obj, obj_curves(reports));
  outputs.commit();
  // Written after commit(), so an exception there means that nothing has gone to standard output.
  if (output_to_stdout) std::cout << for_stdout << std::flush;
  show_timings();
  return exit_done;
}

// answer, cancel and interactive exclude one another in the parser, as do output and in_place.
// With none of the first three set, the dialog is confirmed.
struct run_options {
  std::string scene, output, lang = "en", plugin, select;
  std::optional<int> answer;
  bool cancel = false, interactive = false, in_place = false;
};

// Returns the index of the shape that NAME|INDEX names: an index counts from
// 0 as the document's "active" list does; a name must name exactly one shape.
std::size_t selected_shape(const scene_data& d, const std::string& select, const std::string& file) {
  // Nine digits at most (999999999) fit an unsigned long everywhere, so stoul() cannot overflow. A
  // longer run of digits is looked up as a name, while a shape named "7" cannot be chosen by that
  // name, since "7" is read as an index.
  bool digits = !select.empty() && select.size() <= 9;
  for (char c : select) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    const std::size_t i = static_cast<std::size_t>(std::stoul(select));
    if (i >= d.shapes.size())
      throw bad_input{file + ": --select " + select + ": there is no shape " + select + " (the scene has " +
                      std::to_string(d.shapes.size()) + ", counted from 0)"};
    return i;
  }
  // All matches are collected rather than the first taken, so that a name shared by several shapes
  // is refused with their indexes, for example "1, 4", instead of picking one silently.
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < d.shapes.size(); ++i)
    if (d.shapes[i].name == select) found.push_back(i);
  if (found.size() == 1) return found.front();
  if (found.empty()) {
    std::string names;
    // The message lists at most 12 shapes: with 15 it shows 0 to 11 and then ", ...".
    for (std::size_t i = 0; i < d.shapes.size() && i < 12; ++i)
      names += (i ? ", " : "") + std::to_string(i) + " \"" + d.shapes[i].name + "\"";
    throw bad_input{file + ": --select " + select + ": no shape has that name (shapes: " + names +
                    (d.shapes.size() > 12 ? ", ..." : "") + ")"};
  }
  std::string which;
  for (std::size_t i : found) which += (which.empty() ? "" : ", ") + std::to_string(i);
  throw bad_input{file + ": --select " + select + ": " + std::to_string(found.size()) +
                  " shapes have that name (" + which + "); select one by its number"};
}

// Reads one scene, settles on one shape, runs the command on it once and saves the whole scene.
// Everything that can be wrong with the input is checked before the module is loaded, so such
// errors do not depend on the plug-in being found.
int run_run(const run_options& o) {
  if (o.output.empty() && !o.in_place) throw bad_input{"run: say where the scene goes: -o OUT.json or --in-place"};
  // With --in-place the output name is empty and this check returns at once; with -o it refuses
  // the input's own name and points to --in-place.
  check_output(o.output, {o.scene}, "-o");
  std::error_code ec;
  if (std::filesystem::is_directory(o.scene, ec)) throw file_error(o.scene, 0, "is a folder, not a file");
  const std::string text = read_whole_file(o.scene);
  // run works on a scene; lines of other files go to fit, which makes a scene of them.
  std::string other;
  // The format is detected only to word the refusal. An empty string afterwards means that it is a
  // scene document; a file that detection gives up on is reported as "not a scene document" rather
  // than with the detection's own error.
  try {
    switch (detect_format(o.scene, text)) {
      case input_format::scene_document: break;
      case input_format::polyline_text: other = "polyline text"; break;
      case input_format::obj: other = "a Wavefront OBJ file"; break;
      case input_format::svg: other = "an SVG drawing"; break;
    }
  } catch (const file_error&) {
    other = "not a scene document";
  }
  if (!other.empty())
    throw file_error(o.scene, 0, (other == "not a scene document" ? "is " + other : "is " + other + ", not a scene document") +
                                     "; run takes a scene document (.json), fit takes polylines (refhost fit " +
                                     o.scene + ")");
  scene_data d = read_scene_document(text, o.scene);
  // The choice replaces the whole active list, so the selected shape is the one taken by front()
  // below, and the scene handed to the host has it as its only active shape.
  if (!o.select.empty()) d.active = {static_cast<std::int32_t>(selected_shape(d, o.select, o.scene))};
  if (d.active.empty()) throw file_error(o.scene, 0, "the scene has no active shape (choose one with --select)");
  const std::size_t first = static_cast<std::size_t>(d.active.front());
  const shape_data& s = d.shapes[first];
  const std::string what = "shape " + std::to_string(first) + " (\"" + s.name + "\")";
  const std::string chosen = o.select.empty() ? "the first active shape, " + what : "the selected " + what;
  // Kind and point count are tested here so that an unsuitable shape gets exit status 2 and a
  // message naming it. A line with 3 points is refused, one with 4 goes on.
  if (s.kind != 4)
    throw file_error(o.scene, 0, chosen + ", is not a line object (kind " + std::to_string(s.kind) +
                                     "); the command makes no curve from it" +
                                     (o.select.empty() ? " (choose a line with --select)" : ""));
  if (s.points.size() < 4)
    throw file_error(o.scene, 0, chosen + ", has " + std::to_string(s.points.size()) +
                                     " points; a curve needs at least 4");

  // As in run_fit(), the module is declared first so that it outlives the host and the scene that
  // use it.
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
  const fit_report r = run_on_shape(*module, host, scene, first, o.scene + ": " + what, false);
  show_messages(r);
  std::cout << printable(report_line(r)) << "\n";
  // The return comes before any writing, so after a failed run neither the -o file nor the input
  // scene has been touched.
  if (r.outcome == fit_outcome::failed) {
    std::cerr << "refhost: " << printable(r.where) << ": " << printable(r.reason) << "\n";
    return exit_failed;
  }

  // A cancelled run changed nothing: an in-place file is left as it is.
  const std::string fits = r.outcome == fit_outcome::made ? reports_json({r}) : std::string();
  // The two destinations differ when no curve was made without a failure: -o still gets its file,
  // as the user asked for one, with no fit reports in it, while an in-place scene is rewritten
  // only for a new curve.
  if (!o.output.empty()) write_file_atomically(o.output, write_scene_document(scene.describe(), fits));
  else if (r.outcome == fit_outcome::made) write_file_atomically(o.scene, write_scene_document(scene.describe(), fits));
  return exit_done;
}

int run_info(const std::string& plugin) {
  const std::unique_ptr<plugin_module> module = load_plugin(plugin);
  ref_host host;
  host.serve_module_text(&module->module());
  std::cout << "module: " << module->path() << "\n";
  std::cout << "uuid: " << uuid_to_text(module->get_uuid()) << "\n";
  // The host's language is set before each get_name() call, since the title is asked for through
  // the host and the two lines are meant to show both languages.
  host.set_language(language_english);
  std::cout << "menu title (English): " << module->get_name(host) << "\n";
  host.set_language(language_japanese);
  std::cout << "menu title (Japanese): " << module->get_name(host) << "\n";
  const plugin_component component = module->create_component(host);
  // Both values are copied out before release(), after which the component must not be used.
  const std::int32_t version = component.interface_version();
  const bool flag = component.capability_flag();
  component.release();
  std::cout << "interface version: " << version << "\n";
  std::cout << "capability flag: " << (flag ? "true" : "false") << "\n";
  return exit_done;
}

int program(int argc, char** argv) {
  CLI::App app{"refhost: runs the Bendwise plug-in's command on polylines from files, as Ostrel's menu would."};
  // Exactly one of fit, run and info must be given; the dispatch at the end counts on it.
  app.require_subcommand(1);
  app.fallthrough(false);
  // Paths such as /tmp/line.txt are arguments, not options, on every platform
  // (CLI11 would read "/x" as an option on Windows). Subcommands inherit this.
  app.allow_windows_style_options(false);

  // CLI11 keeps references to these variables and fills them during parse(), so they must stay
  // alive and in place until the parsing is done.
  fit_options fo;
  CLI::App* fit = app.add_subcommand(
      "fit", "Fit a curve to every polyline of the inputs (the built-in sample when none is given).");
  fit->add_option("INPUT", fo.inputs,
                  "polyline text (.txt .xy .xyz .csv: 'x y [z]' a line, blank lines between polylines, a header "
                  "row of names allowed), Wavefront OBJ (.obj: v and l records), an SVG drawing (.svg: paths, "
                  "polylines, polygons, lines, rectangles, circles, ellipses) or a scene document (.json); other "
                  "names are recognised by their content");
  CLI::Option* seg =
      fit->add_option("--segments", fo.segments, "answer the dialog with this segment count")->check(whole_number());
  CLI::Option* tol = fit->add_option("--tolerance", fo.tolerance,
                                     "use the fewest segments that keep every point within this distance of the "
                                     "curve and the curve within it of the points (world units); exit 1 when no "
                                     "count does")
                         ->check(positive_distance());
  CLI::Option* inter = fit->add_flag("--interactive", fo.interactive,
                                     "ask on the terminal (empty line: keep the offered count; end of input: cancel)");
  // Together with the next line this covers all three pairs: a count, a tolerance and the
  // interactive dialog each decide the segment count in their own way, so two of them at once are
  // a usage error.
  seg->excludes(tol)->excludes(inter);
  tol->excludes(inter);
  fit->add_option("--lang", fo.lang, "the host's language: the plug-in's texts in English or Japanese")
      ->check(CLI::IsMember({"en", "ja"}));
  fit->add_option("-o,--output", fo.output,
                  "write the curves here as vector data in the inputs' own coordinates, by extension: .svg (an SVG "
                  "input comes back as itself with each fitted element's geometry replaced by its curve; other "
                  "inputs make a new drawing), .csv or .txt (each curve's Bezier points and handles); - for "
                  "standard output");
  fit->add_option("--format", fo.format, "the format of -o, whatever its name")
      ->check(CLI::IsMember({"svg", "csv", "txt"}));
  fit->add_option("--json", fo.json, "write the scene document (inputs and new curves) here");
  fit->add_option("--svg", fo.svg,
                  "write a picture of the fit here (SVG: the input, the curve, its points and handles, the "
                  "distances; for looking at, not for use: -o writes the curves)");
  fit->add_option("--obj", fo.obj, "write the curves, densely sampled, as Wavefront OBJ here");
  fit->add_option("--view", fo.view, "the picture's projection")->check(CLI::IsMember({"xy", "xz", "yz"}));
  fit->add_option("--plugin", fo.plugin, "the Bendwise module (default: $BENDWISE_PLUGIN, else the build's)");
  fit->add_option("--columns", fo.columns,
                  "polyline text: the columns to read as x,y[,z], by header name or number from 1 (e.g. "
                  "--columns time,lead1 or --columns 2,3,4)");
  fit->add_option("--flatten", fo.flatten,
                  "SVG input: flatten curves to within this distance, in the drawing's units (default: 0.01% of the "
                  "drawing's size)")
      ->check(positive_distance());
  fit->add_flag("--no-points", fo.no_points, "picture: do not mark the input points");
  fit->add_flag("--no-handles", fo.no_handles, "picture: do not draw the curves' handles and points");
  fit->add_flag("--timings", fo.timings,
                "say on standard error how long the reading, the plug-in, the distances and the whole run took");

  run_options ro;
  CLI::App* run = app.add_subcommand(
      "run", "Run the command once on the scene's first active shape, as the menu does, and save the scene.");
  run->add_option("SCENE", ro.scene, "the scene document (.json)")->required();
  CLI::Option* answer =
      run->add_option("--answer", ro.answer, "answer the dialog with this segment count")->check(whole_number());
  CLI::Option* cancel = run->add_flag("--cancel", ro.cancel, "cancel the dialog");
  CLI::Option* rinter = run->add_flag("--interactive", ro.interactive,
                                      "ask on the terminal (empty line: keep the offered count; end of input: cancel)");
  answer->excludes(cancel)->excludes(rinter);
  cancel->excludes(rinter);
  run->add_option("--lang", ro.lang, "the host's language")->check(CLI::IsMember({"en", "ja"}));
  CLI::Option* out = run->add_option("-o,--output", ro.output, "write the scene here");
  CLI::Option* in_place = run->add_flag("--in-place", ro.in_place, "replace the input scene");
  out->excludes(in_place);
  run->add_option("--plugin", ro.plugin, "the Bendwise module (default: $BENDWISE_PLUGIN, else the build's)");
  run->add_option("--select", ro.select,
                  "run on this shape (its name, or its number from 0) instead of the scene's first active one");

  std::string info_plugin;
  CLI::App* info = app.add_subcommand("info", "Show the plug-in's identity.");
  info->add_option("--plugin", info_plugin, "the Bendwise module (default: $BENDWISE_PLUGIN, else the build's)");

  // CLI11 reports a request for help by throwing as well, with the exit code Success, so the
  // handler has to tell it from real errors. Its other codes are folded into exit status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help goes out as CLI11 writes it; an error, printable (it may quote any bytes the user gave).
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e) == 0 ? exit_done : exit_bad_input;
    std::cerr << printable(e.what()) << "\nRun with --help for more information.\n";
    const int code = e.get_exit_code();
    return code == 0 ? exit_done : exit_bad_input;
  }

  // The two specific handlers come before the general one, so that bad input ends with status 2
  // and other standard exceptions with 1. bad_input needs its own handler, as the last one would
  // not catch it.
  try {
    if (fit->parsed()) return run_fit(fo);
    if (run->parsed()) return run_run(ro);
    // One subcommand is required, so when it is neither fit nor run it is info.
    return run_info(info_plugin);
  } catch (const bad_input& e) {
    std::cerr << "refhost: " << printable(e.text) << "\n";
    return exit_bad_input;
  } catch (const file_error& e) {
    std::cerr << e.what() << "\n";
    return exit_bad_input;
  } catch (const std::exception& e) {
    std::cerr << "refhost: " << printable(e.what()) << "\n";
    return exit_failed;
  }
}

}  // namespace

// The inner handlers in program() cover only parsing and running; this outer one turns a standard
// exception from building the options into exit status 1 instead of letting it leave the function.
int refhost_program(int argc, char** argv) {
  try {
    return program(argc, argv);
  } catch (const std::exception& e) {  // setting up the command line itself (out of memory)
    std::cerr << "refhost: " << printable(e.what()) << "\n";
    return exit_failed;
  }
}

}  // namespace bendwise
