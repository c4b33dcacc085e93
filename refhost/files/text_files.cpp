// The line-based readers: polyline text and Wavefront OBJ.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>

#include "refhost/files/file_error.h"
#include "refhost/files/number_text.h"
#include "refhost/files/obj_file.h"
#include "refhost/files/polyline_text.h"
#include "refhost/files/text_encoding.h"
#include "refhost/text/utf8_path.h"

namespace bendwise {

std::string read_whole_file(const std::string& path) {
  std::FILE* f = open_file(path, "rb");
  if (f == nullptr) throw file_error(path, 0, std::string("cannot read the file: ") + std::strerror(errno));
  // One read into a block of the file's size where it has one (a regular
  // file); growing the text as it comes costs a copy and fresh pages each time.
  std::string text;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0) text.reserve(static_cast<std::size_t>(size) + 1);
    std::rewind(f);
  }
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) throw file_error(path, 0, "cannot read the file");
  return text;
}

namespace {

// The lines of a text, one at a time. A line ends at LF, at CRLF or at a
// lone CR (as old Mac programs and some spreadsheets write). The next CR
// and the next LF are each looked for once, so a text with only one kind
// of line end is still read in one pass.
class line_cursor {
 public:
  explicit line_cursor(std::string_view text) : text_(text), lf_(text.find('\n')), cr_(text.find('\r')) {}
  // Sets *line to the next line, without its line end; false after the last.
  bool next(std::string_view* line) {
    const std::size_t n = text_.size();
    if (at_ >= n) return false;
    if (lf_ != npos && lf_ < at_) lf_ = text_.find('\n', at_);
    if (cr_ != npos && cr_ < at_) cr_ = text_.find('\r', at_);
    std::size_t end = n, next = n;
    if (cr_ != npos && (lf_ == npos || cr_ < lf_)) {
      end = cr_;
      next = cr_ + 1 < n && text_[cr_ + 1] == '\n' ? cr_ + 2 : cr_ + 1;
    } else if (lf_ != npos) {
      end = lf_;
      next = lf_ + 1;
    }
    *line = text_.substr(at_, end - at_);
    at_ = next;
    return true;
  }
  // Where the next line starts.
  std::size_t offset() const { return at_; }

 private:
  static constexpr std::size_t npos = std::string_view::npos;
  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t lf_, cr_;  // the first LF and CR at or after the last search's start (npos: none left)
};

// Returns the number of lines of text, each ended by LF, CRLF or CR (the
// last one may have no line end).
std::size_t count_lines(std::string_view text) {
  std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (text.find('\r') != std::string_view::npos) {
    n = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
      n += text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'));
  }
  return n + 1;
}

// Calls f(line_number, line) for each line.
template <class F>
void for_each_line(std::string_view text, F f) {
  line_number number = 0;
  line_cursor lines(text);
  for (std::string_view line; lines.next(&line);) f(++number, line);
}

float number(std::string_view token, const std::string& file, line_number line) {
  float v = 0;
  const float_parse r = parse_float(token, &v);
  if (r != float_parse::ok) throw file_error(file, line, describe_float_error(r, token));
  return v;
}

std::string_view trim(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The fields of a data line, one at a time, without collecting them (a line
// may hold millions): split at each ';' when the line has one, else at each
// ',' when it has one (so an empty field counts; fields are trimmed), else at
// runs of blanks.
//
// Fields in double quotes are read as RFC 4180 has them: the separator and
// blanks inside are kept, and the quotes are not part of the field (a doubled
// quote inside stays doubled: names and numbers hold none).
class field_cursor {
 public:
  explicit field_cursor(std::string_view line) : line_(line), strict_(separator_of(line)) {}
  bool next(std::string_view* field) {
    const std::size_t n = line_.size();
    if (strict_ == 0) {
      while (at_ < n && (line_[at_] == ' ' || line_[at_] == '\t')) ++at_;
      if (at_ == n) return false;
      std::size_t j = at_;
      while (j < n && line_[j] != ' ' && line_[j] != '\t') ++j;
      *field = line_.substr(at_, j - at_);
      at_ = j;
      return true;
    }
    if (done_) return false;
    std::size_t end = line_.find(strict_, at_);
    std::string_view f = trim(line_.substr(at_, end == std::string_view::npos ? std::string_view::npos : end - at_));
    if (!f.empty() && f.front() == '"') {
      // A quoted field: to its closing quote (a doubled one is a quote inside), then to the separator.
      const std::size_t open = line_.find('"', at_);
      std::size_t close = open + 1;
      for (; close < line_.size(); ++close) {
        if (line_[close] != '"') continue;
        if (close + 1 < line_.size() && line_[close + 1] == '"') {
          ++close;
          continue;
        }
        break;
      }
      f = line_.substr(open + 1, std::min(close, line_.size()) - open - 1);
      end = close < line_.size() ? line_.find(strict_, close) : std::string_view::npos;
    }
    *field = f;
    if (end == std::string_view::npos) done_ = true;
    else at_ = end + 1;
    return true;
  }

 private:
  // ';' when the line has one outside double quotes, else ',', else blanks.
  static char separator_of(std::string_view line) {
    if (line.find('"') == std::string_view::npos)
      return line.find(';') != std::string_view::npos ? ';' : line.find(',') != std::string_view::npos ? ',' : 0;
    bool quoted = false, comma = false;
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      else if (!quoted && c == ';') return ';';
      else if (!quoted && c == ',') comma = true;
    }
    return comma ? ',' : 0;
  }

  std::string_view line_;
  char strict_;
  std::size_t at_ = 0;
  bool done_ = false;
};

std::size_t field_count(std::string_view line) {
  field_cursor c(line);
  std::size_t n = 0;
  for (std::string_view f; c.next(&f);) ++n;
  return n;
}

// Returns field k of line (empty when it has fewer).
std::string_view field_at(std::string_view line, std::size_t k) {
  field_cursor c(line);
  std::string_view f;
  for (std::size_t i = 0; c.next(&f); ++i)
    if (i == k) return f;
  return {};
}

bool is_number(std::string_view token) {
  float v = 0;
  return parse_float(token, &v) != float_parse::not_a_number;
}

// The names of a header line, as a message shows them: the first dozen, then
// how many more.
std::string names_of(std::string_view header) {
  field_cursor c(header);
  std::string s;
  std::size_t n = 0;
  for (std::string_view f; c.next(&f); ++n)
    if (n < 12) s += (n ? ", " : "") + excerpt(f, 40);
  if (n > 12) s += ", ... (" + std::to_string(n) + " in all)";
  return s;
}

// One stretch of the text read: its points, and the runs of points between
// blank lines (a run may go on from the stretch before, or into the next).
struct text_run {
  std::size_t end = 0;          // one past its last point in the stretch's points
  line_number first_line = 0;   // within the stretch, from 1
  line_number last_line = 0;
  bool ended = false;           // a blank line follows it within the stretch
};

struct text_chunk {
  std::string_view text;
  std::vector<vec3f> points;
  std::vector<text_run> runs;
  bool leading_blank = false;   // a blank line comes before its first point
  line_number lines = 0;        // how many lines the stretch holds
  line_number wide_line = 0;    // the first line of more than three fields (0: none)
  std::size_t wide_fields = 0;
  line_number error_line = 0;   // the first fault's line (0: none)
  std::string error;
  std::exception_ptr failure;   // anything else thrown (out of memory), passed on by the reading thread
  std::string_view header;      // the header row's data, if any (to name a column in a message)
  std::size_t empty_rows = 0;   // rows skipped for an empty field in a column read
  line_number first_empty = 0;
};

// What a field that is not a number says: which column it is in and the
// --columns that would read numbers from this row instead.
std::string not_a_number(std::string_view data, std::string_view header, std::size_t column, float_parse r,
                         std::string_view token) {
  std::string s = describe_float_error(r, token);
  if (r != float_parse::not_a_number || header.empty()) return s;
  field_cursor c(data);
  std::vector<std::size_t> numeric;
  std::size_t count = 0;
  for (std::string_view f; c.next(&f); ++count)
    if (!f.empty() && is_number(f) && numeric.size() < 3) numeric.push_back(count);
  s += " (column " + std::to_string(column + 1) + ", '" + excerpt(field_at(header, column), 40) + "')";
  if (numeric.size() >= 2) {
    std::string pick;
    for (std::size_t k : numeric) {
      const std::string_view name = field_at(header, k);
      const bool by_name = !name.empty() && name.find_first_of(", ") == std::string_view::npos;
      pick += (pick.empty() ? "" : ",") + (by_name ? std::string(name) : std::to_string(k + 1));
    }
    s += "; --columns " + pick + " reads the numeric columns of this row";
  }
  return s;
}

// Reads a stretch of data lines (after the header, if any); line numbers in
// the chunk count from 1, and faults are kept, not thrown, so that stretches
// can be read side by side. Memory: its points, 12 bytes each, and a few
// bytes per polyline; nothing per field.
void read_chunk(text_chunk& c, const std::vector<std::size_t>& picks, const std::string& file) {
  std::size_t needed = 0;
  for (std::size_t k : picks) needed = std::max(needed, k + 1);
  bool open = false;  // a run is open
  try {
    c.points.reserve(count_lines(c.text));
    for_each_line(c.text, [&](line_number n, std::string_view line) {
      c.lines = n;
      const std::size_t hash = line.find('#');
      const std::string_view data = trim(line.substr(0, hash));
      if (data.empty()) {
        // A blank line ends a polyline; a comment line does not.
        if (hash != std::string_view::npos) return;
        if (open) c.runs.back().ended = true, open = false;
        else if (c.runs.empty()) c.leading_blank = true;
        return;
      }
      // The fields the point takes, by slot (x, y, z), and how many there are.
      std::string_view slot[3];
      std::size_t count = 0;
      field_cursor cursor(data);
      for (std::string_view f; cursor.next(&f); ++count) {
        if (picks.empty()) {
          if (count < 3) slot[count] = f;
        } else {
          for (std::size_t k = 0; k < picks.size(); ++k)
            if (picks[k] == count) slot[k] = f;
        }
      }
      vec3f p{};
      // A field read as a coordinate: a row with an empty one is skipped (counted), a word is named.
      const std::size_t read = !picks.empty() ? picks.size() : std::min<std::size_t>(count, 3);
      bool empty = false;
      for (std::size_t k = 0; k < read && k < 3; ++k) empty = empty || slot[k].empty();
      if (empty && (picks.empty() ? count >= 2 : count >= needed)) {
        if (c.empty_rows++ == 0) c.first_empty = n;
        return;
      }
      auto coordinate = [&](std::size_t k) {
        float v = 0;
        const float_parse r = parse_float(slot[k], &v);
        if (r != float_parse::ok)
          throw file_error(file, n, not_a_number(data, c.header, picks.empty() ? k : picks[k], r, slot[k]));
        return v;
      };
      if (!picks.empty()) {
        if (count < needed)
          throw file_error(file, n, "expected at least " + std::to_string(needed) + " fields, found " +
                                        std::to_string(count));
        p.x = coordinate(0);
        p.y = coordinate(1);
        if (picks.size() == 3) p.z = coordinate(2);
      } else {
        if (count < 2) throw file_error(file, n, "expected 2 or 3 coordinates, found " + std::to_string(count));
        if (count > 3 && c.wide_line == 0) c.wide_line = n, c.wide_fields = count;
        p.x = coordinate(0);
        p.y = coordinate(1);
        if (count >= 3) p.z = coordinate(2);
      }
      if (!open) {
        c.runs.push_back({});
        c.runs.back().first_line = n;
        open = true;
      }
      c.points.push_back(p);
      c.runs.back().end = c.points.size();
      c.runs.back().last_line = n;
    });
  } catch (const file_error& e) {
    c.error_line = e.line();
    c.error = e.message();
  } catch (...) {
    c.failure = std::current_exception();
  }
}

// Below this many bytes the text is read on one thread.
constexpr std::size_t parallel_text = 1 << 20;

// Returns the columns --columns names (empty when it is not given); throws
// file_error unless it names 2 or 3.
std::vector<std::string> wanted_columns(const std::string& columns, const std::string& file) {
  std::vector<std::string> wanted;
  if (columns.empty()) return wanted;
  field_cursor c(columns);
  for (std::string_view w; c.next(&w);) wanted.emplace_back(trim(w));
  if (wanted.size() != 2 && wanted.size() != 3)
    throw file_error(file, 0, "--columns takes 2 or 3 columns (x,y or x,y,z), not \"" + excerpt(columns, quote_bytes) + "\"");
  return wanted;
}

// Returns the header's column of that name (in any case), or -1. A name the
// header gives more than one column is refused with the columns it names:
// taking the first would pick one silently.
long long header_column(std::string_view header, std::string_view name, const std::string& file, line_number line) {
  field_cursor c(header);
  std::string_view f;
  long long found = -1;
  std::string which;
  std::size_t count = 0;
  for (long long i = 0; c.next(&f); ++i) {
    if (!same_name(f, name)) continue;
    if (found < 0) found = i;
    if (++count <= 12) which += (which.empty() ? "" : ", ") + std::to_string(i + 1);
  }
  if (count > 1)
    throw file_error(file, line, "the header names " + std::to_string(count) + " columns '" + excerpt(name, 40) +
                                     "' (columns " + which + (count > 12 ? ", ..." : "") +
                                     ", counted from 1); choose one by its number with --columns");
  return found;
}

// Returns the columns to read, 0-based: those wanted (by header name or by
// number from 1); without a choice the header's x and y (and z), else its
// first two or three (with a note when it has more); empty without a choice
// or a header: each line by its own count. line is the header's.
std::vector<std::size_t> pick_columns(std::string_view header, const std::vector<std::string>& wanted,
                                      const std::string& file, line_number line, std::vector<std::string>& notes) {
  std::vector<std::size_t> picks;
  const std::size_t columns_in_header = header.empty() ? 0 : field_count(header);
  if (wanted.empty()) {
    if (header.empty()) return picks;
    const long long x = header_column(header, "x", file, line), y = header_column(header, "y", file, line),
                    z = header_column(header, "z", file, line);
    if (x >= 0 && y >= 0) {
      picks = {std::size_t(x), std::size_t(y)};
      if (z >= 0) picks.push_back(std::size_t(z));
      return picks;
    }
    if (columns_in_header < 2) throw file_error(file, line, "the header names one column; a point needs 2 or 3");
    const std::size_t k = std::min<std::size_t>(columns_in_header, 3);
    for (std::size_t i = 0; i < k; ++i) picks.push_back(i);
    if (columns_in_header > 3)
      notes.push_back(std::to_string(columns_in_header) + " columns (" + names_of(header) + "); using " +
                      excerpt(field_at(header, 0), 40) + ", " + excerpt(field_at(header, 1), 40) + ", " +
                      excerpt(field_at(header, 2), 40) + " as x, y, z (choose others with --columns)");
    return picks;
  }
  for (const std::string& w : wanted) {
    long long index = -1;
    bool numeric = !w.empty();
    for (char c : w) numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
    if (numeric) {
      index = w.size() > 6 ? -1 : std::atoi(w.c_str()) - 1;
      if (index < 0) throw file_error(file, 0, "--columns: column " + w + " does not exist (they count from 1)");
    } else {
      if (!header.empty()) index = header_column(header, w, file, line);
      if (index < 0)
        throw file_error(file, header.empty() ? 0 : line,
                         header.empty() ? "--columns names '" + w + "', but the file has no header row of names"
                                        : "--columns names '" + w + "', which is not among the columns (" +
                                              names_of(header) + ")");
    }
    for (std::size_t k = 0; k < picks.size(); ++k)
      if (picks[k] == std::size_t(index))
        throw file_error(file, 0, "--columns takes column " + std::to_string(index + 1) + " twice (as '" +
                                      excerpt(wanted[k], 40) + "' and as '" + excerpt(w, 40) +
                                      "'); x, y and z need columns of their own");
    picks.push_back(std::size_t(index));
  }
  return picks;
}

// The lines up to the first data line: blank and comment lines hold no
// point; the first data line may be a header of names.
struct text_head {
  bool has_data = false;     // the text holds a data line
  std::string_view header;   // the header line's data, when the first data line holds names
  line_number data_line = 0; // the first data line
  std::size_t offset = 0;    // where the lines after the head start
  line_number lines = 0;     // how many lines the head holds
};

text_head read_head(std::string_view text) {
  text_head h;
  line_cursor head(text);
  for (std::string_view l; head.next(&l);) {
    ++h.lines;
    const std::string_view data = trim(l.substr(0, l.find('#')));
    if (!data.empty()) {
      h.has_data = true;
      h.data_line = h.lines;
      bool names = true;
      field_cursor c(data);
      for (std::string_view f; names && c.next(&f);) names = !f.empty() && !is_number(f);
      if (!names) {
        --h.lines;  // the data line is read with the rest
        return h;
      }
      h.header = data;
      h.offset = head.offset();
      return h;
    }
    h.offset = head.offset();
  }
  return h;
}

// Cuts the rest of the text into stretches of whole lines: one below
// parallel_text bytes, else one for each of up to 8 processors.
std::vector<text_chunk> cut_stretches(std::string_view rest, std::string_view header) {
  const unsigned hardware = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  const std::size_t parts = rest.size() < parallel_text ? 1 : hardware;
  std::vector<text_chunk> chunks(parts);
  std::size_t from = 0;
  for (std::size_t k = 0; k < parts; ++k) {
    std::size_t to = k + 1 == parts ? rest.size() : std::max(from, rest.size() * (k + 1) / parts);
    if (to < rest.size()) {
      // After the next line end: a CRLF stays whole (a stretch that starts
      // with the LF of a CRLF would read a blank line there).
      const std::size_t end = rest.find_first_of("\r\n", to);
      to = end == std::string_view::npos ? rest.size()
           : rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n' ? end + 2
                                                                             : end + 1;
    }
    chunks[k].text = rest.substr(from, to - from);
    chunks[k].header = header;
    from = to;
  }
  return chunks;
}

// Reads the stretches, side by side when there are several, and passes on
// anything a reading thread caught that is not a fault of the text.
void read_stretches(std::vector<text_chunk>& chunks, const std::vector<std::size_t>& picks, const std::string& file) {
  const std::size_t parts = chunks.size();
  if (parts == 1) {
    read_chunk(chunks[0], picks, file);
  } else {
    // A thread that cannot start (a limit on processes or on memory) leaves
    // its stretch, and those after it, to this thread: fewer threads, the
    // same result. Every thread started is joined before anything throws.
    std::vector<std::thread> threads;
    std::size_t started = 1;
    try {
      threads.reserve(parts - 1);
      for (; started < parts; ++started)
        threads.emplace_back(read_chunk, std::ref(chunks[started]), std::cref(picks), std::cref(file));
    } catch (const std::exception&) {
    }
    read_chunk(chunks[0], picks, file);
    for (std::size_t k = started; k < parts; ++k) read_chunk(chunks[k], picks, file);
    for (std::thread& t : threads) t.join();
  }
  for (const text_chunk& c : chunks)
    if (c.failure) std::rethrow_exception(c.failure);
}

// Returns the points of each polyline the stretches' runs join into, so that
// each is allocated once.
std::vector<std::size_t> polyline_sizes(const std::vector<text_chunk>& chunks) {
  std::vector<std::size_t> sizes;
  bool open = false;
  for (const text_chunk& c : chunks) {
    if (c.leading_blank) open = false;
    std::size_t begin = 0;
    for (const text_run& r : c.runs) {
      if (!open) sizes.push_back(0);
      sizes.back() += r.end - begin;
      begin = r.end;
      open = !r.ended;
    }
  }
  return sizes;
}

// Returns the note on the rows skipped for an empty field, or empty when
// none was; line is the number of lines before the first stretch.
std::string empty_rows_note(const std::vector<text_chunk>& chunks, line_number line) {
  std::size_t empty = 0;
  line_number first = 0, before = line;
  for (const text_chunk& c : chunks) {
    if (c.empty_rows > 0 && first == 0) first = before + c.first_empty;
    empty += c.empty_rows;
    before += c.lines;
  }
  if (empty == 0) return std::string();
  return std::to_string(empty) + (empty == 1 ? " row has" : " rows have") + " an empty field in a column read and " +
         (empty == 1 ? "is" : "are") + " skipped (the first: line " + std::to_string(first) + ")";
}

// Joins the stretches read into the polylines, in file order, after the
// first fault (thrown) and the notes; line is the number of lines before the
// first stretch. Each stretch's points go once they are placed.
void join_stretches(std::vector<text_chunk>& chunks, line_number line, const std::string& file,
                    polyline_text& result) {
  for (const text_chunk& c : chunks)
    if (c.error_line > 0) throw file_error(file, line + c.error_line, c.error);
  const std::vector<std::size_t> sizes = polyline_sizes(chunks);
  result.lines.reserve(sizes.size());
  text_polyline current;
  auto finish = [&] {
    if (!current.points.empty()) result.lines.push_back(std::move(current));
    current = text_polyline();
  };
  // The header's columns were said: no wide-line note.
  const bool said_columns = !result.notes.empty();
  bool said_wide = false;
  const std::string empty_rows = empty_rows_note(chunks, line);
  if (!empty_rows.empty()) result.notes.push_back(empty_rows);
  for (text_chunk& c : chunks) {
    if (c.wide_line > 0 && !said_columns && !said_wide && (said_wide = true))
      result.notes.push_back("line " + std::to_string(line + c.wide_line) + " has " + std::to_string(c.wide_fields) +
                             " fields; using the first three as x, y, z (choose others with --columns)");
    if (c.leading_blank) finish();
    std::size_t begin = 0;
    for (const text_run& r : c.runs) {
      const std::size_t size = r.end - begin;
      if (current.points.empty()) {
        current.first_line = line + r.first_line;
        const std::size_t total = sizes[result.lines.size()];
        if (size == c.points.size() && total == size) {
          current.points = std::move(c.points);  // the whole stretch is this polyline: taken over, not copied
          c.points = std::vector<vec3f>();
        } else {
          current.points.reserve(total);
        }
      }
      if (!c.points.empty())
        current.points.insert(current.points.end(), c.points.begin() + std::ptrdiff_t(begin),
                              c.points.begin() + std::ptrdiff_t(r.end));
      current.last_line = line + r.last_line;
      begin = r.end;
      if (r.ended) finish();
    }
    c.points = std::vector<vec3f>();  // each stretch's points go once they are placed
    line += c.lines;
  }
  finish();
}

}  // namespace

polyline_text read_polyline_text(std::string_view raw, const std::string& file, const std::string& columns) {
  // Plain text is read where it lies; only UTF-16 makes a copy.
  const utf8_text decoded(raw, file);
  const std::string_view text = decoded.view();
  polyline_text result;
  // The user's choice, resolved once the header (if any) is known.
  const std::vector<std::string> wanted = wanted_columns(columns, file);
  const text_head head = read_head(text);
  if (!head.has_data) return result;
  // 0-based columns, 2 or 3; empty: by each line's own count.
  const std::vector<std::size_t> picks = pick_columns(head.header, wanted, file, head.data_line, result.notes);

  // The rest in stretches of whole lines, read side by side when it is large.
  std::vector<text_chunk> chunks = cut_stretches(text.substr(head.offset), head.header);
  read_stretches(chunks, picks, file);
  join_stretches(chunks, head.lines, file, result);
  return result;
}

polyline_text read_polyline_file(const std::string& path, const std::string& columns) {
  return read_polyline_text(read_whole_file(path), path, columns);
}

std::vector<obj_polyline> read_obj_text(std::string_view raw, const std::string& file) {
  const utf8_text decoded(raw, file);
  std::vector<vec3f> vertices;
  struct pending {
    obj_polyline line;
    std::vector<long long> indices;  // 0-based, resolved when the file is read
  };
  std::vector<pending> lines;
  std::string name;
  // The tokens of a record, one at a time: a record may hold millions.
  struct tokens {
    std::string_view rest;
    bool next(std::string_view* t) {
      const std::size_t b = rest.find_first_not_of(" \t");
      if (b == std::string_view::npos) return false;
      const std::size_t e = rest.find_first_of(" \t", b);
      *t = rest.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
      rest = e == std::string_view::npos ? std::string_view() : rest.substr(e);
      return true;
    }
  };
  for_each_line(decoded.view(), [&](line_number n, std::string_view line) {
    // A byte-order mark at the start of a later line (files joined end to
    // end) would hide the record's kind, and OBJ skips unknown records.
    while (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    tokens in{line.substr(0, line.find('#'))};
    std::string_view kind;
    if (!in.next(&kind)) return;
    if (kind == "v") {
      std::string_view f[4];
      std::size_t count = 0;
      for (std::string_view t; in.next(&t); ++count)
        if (count < 4) f[count] = t;
      if (count != 3 && count != 4)
        throw file_error(file, n, "a v record takes 3 or 4 numbers, found " + std::to_string(count));
      vec3f p{number(f[0], file, n), number(f[1], file, n), number(f[2], file, n)};
      if (count == 4) number(f[3], file, n);  // the weight must still be a number
      vertices.push_back(p);
    } else if (kind == "l") {
      pending p;
      p.line.name = name;
      p.line.line = n;
      for (std::string_view t; in.next(&t);) {
        const std::string_view ref = t.substr(0, t.find('/'));
        long long index = 0;
        const auto r = std::from_chars(ref.data(), ref.data() + ref.size(), index);
        if (ref.empty() || r.ec != std::errc() || r.ptr != ref.data() + ref.size())
          throw file_error(file, n, "'" + excerpt(t, 40) + "' is not a vertex index");
        if (index == 0) throw file_error(file, n, "vertex index 0 (indices start at 1)");
        if (index < 0) {
          // Relative to the vertices read so far.
          index = static_cast<long long>(vertices.size()) + index;
          if (index < 0)
            throw file_error(file, n, "vertex index " + std::string(ref) + " reaches before the first vertex");
        } else {
          index -= 1;
        }
        p.indices.push_back(index);
      }
      lines.push_back(std::move(p));
    } else if (kind == "o" || kind == "g") {
      name.clear();
      for (std::string_view t; in.next(&t);) name += (name.empty() ? "" : " ") + std::string(t);
    }
  });
  std::vector<obj_polyline> out;
  out.reserve(lines.size());
  for (pending& p : lines) {
    p.line.points.reserve(p.indices.size());
    for (long long index : p.indices) {
      if (index >= static_cast<long long>(vertices.size()))
        throw file_error(file, p.line.line, "vertex index " + std::to_string(index + 1) + " names no vertex (" +
                                                std::to_string(vertices.size()) + " in the file)");
      p.line.points.push_back(vertices[static_cast<std::size_t>(index)]);
    }
    p.indices = std::vector<long long>();
    out.push_back(std::move(p.line));
  }
  return out;
}

std::vector<obj_polyline> read_obj_file(const std::string& path) { return read_obj_text(read_whole_file(path), path); }

}  // namespace bendwise
